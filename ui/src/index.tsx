import { render } from "solid-js/web";

function App() {
  return <main class="app-root">Vantorin</main>;
}

render(() => <App />, document.getElementById("root")!);
