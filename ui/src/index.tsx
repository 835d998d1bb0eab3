import { render } from "solid-js/web";
import { AppShell } from "./shell/AppShell";
import "./styles.css";

render(() => <AppShell />, document.getElementById("root")!);
