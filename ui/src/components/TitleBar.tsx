import { Show } from "solid-js";
import { windowClose, windowMinimize, windowToggleMaximize } from "../api/client";

/** Decided once: macOS draws its own window buttons over the page. */
export const IS_MAC = typeof navigator !== "undefined" && navigator.userAgent.includes("Mac");

export function TitleBar(props: { updateReady?: string; onApplyUpdate: () => void }) {
  return (
    <header class="titlebar" classList={{ "titlebar-mac": IS_MAC }} data-drag-region>
      <div class="titlebar-left" data-drag-region>
        <span class="logo-mark" aria-hidden="true" />
        <span class="logo-text">
          Van<span class="accent-text">torin</span>
        </span>
        <Show when={props.updateReady}>
          {(version) => (
            <button
              class="btn-ghost update-ready"
              title={`Update v${version()} ready — click to restart and install`}
              onClick={() => props.onApplyUpdate()}
            >
              <svg
                width="16"
                height="16"
                viewBox="0 0 24 24"
                fill="none"
                stroke="currentColor"
                stroke-width="2.2"
                stroke-linecap="round"
                stroke-linejoin="round"
                aria-hidden="true"
              >
                <circle cx="12" cy="12" r="10" />
                <path d="M12 7v9" />
                <path d="M8 12.5l4 4 4-4" />
              </svg>
            </button>
          )}
        </Show>
      </div>
      <div class="titlebar-drag" data-drag-region />
      <Show when={!IS_MAC}>
        <div class="titlebar-controls">
          <button class="win-btn" title="Minimize" onClick={windowMinimize}>
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
              <path d="M0 5h10" stroke="currentColor" stroke-width="1.2" />
            </svg>
          </button>
          <button class="win-btn" title="Maximize" onClick={windowToggleMaximize}>
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
              <rect x="0.6" y="0.6" width="8.8" height="8.8" fill="none" stroke="currentColor" stroke-width="1.2" />
            </svg>
          </button>
          <button class="win-btn win-close" title="Close" onClick={windowClose}>
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
              <path d="M0 0l10 10M10 0L0 10" stroke="currentColor" stroke-width="1.2" />
            </svg>
          </button>
        </div>
      </Show>
    </header>
  );
}
