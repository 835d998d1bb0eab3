import { For } from "solid-js";
import { useWindowCover } from "./frameLoop";
import { Scene, type VizScene } from "./scenes";

const SCENES: { key: VizScene; label: string }[] = [
  { key: "bars", label: "Bars" },
  { key: "radial", label: "Radial" },
  { key: "wave", label: "Wave" },
];

export function VisualizerOverlay(props: {
  scene: VizScene;
  artUrl?: string;
  onScene: (scene: VizScene) => void;
  onClose: () => void;
}) {
  let overlay: HTMLDivElement | undefined;
  useWindowCover(() => overlay);
  return (
    <div ref={overlay} class="viz-overlay" onClick={() => props.onClose()}>
      <div class="viz-scenes" onClick={(e) => e.stopPropagation()}>
        <For each={SCENES}>
          {(s) => (
            <button
              class="tabbtn"
              classList={{ "tabbtn-on": props.scene === s.key }}
              onClick={() => props.onScene(s.key)}
            >
              {s.label}
            </button>
          )}
        </For>
      </div>
      <Scene scene={props.scene} class="viz-full" artUrl={props.artUrl} />
      <div class="viz-hint muted">click anywhere to close</div>
    </div>
  );
}
