import { createSignal, For } from "solid-js";
import { EQ_FREQS, loadEq, saveEq } from "../api/client";
import type { EqRecord } from "../api/types";
import { ToggleSwitch } from "./ToggleSwitch";

/** A gain as the band shows it: whole decibels, "+" above zero. */
export function formatGain(db: number): string {
  const r = Math.round(db);
  return r > 0 ? `+${r}` : String(r === 0 ? 0 : r);
}

/** The stretch of the track between 0 dB and the gain, as percentages
 *  along the slider from -12 to +12, for the stylesheet to colour. */
function fillFromZero(db: number): Record<string, string> {
  const at = ((Math.min(12, Math.max(-12, db)) + 12) / 24) * 100;
  return { "--eq-from": `${Math.min(50, at)}%`, "--eq-to": `${Math.max(50, at)}%` };
}

export function EqualizerPanel() {
  const [eq, setEq] = createSignal<EqRecord>(loadEq());

  function update(next: EqRecord): void {
    setEq(next);
    saveEq(next);
  }

  return (
    <>
      <div class="setting-row">
        <div>
          <div class="setting-label">Enable equalizer</div>
          <div class="muted setting-desc">10-band, applied in the audio engine</div>
        </div>
        <div class="eq-head-actions">
          <button class="btn-ghost btn-outline" onClick={() => update({ ...eq(), gains: new Array(10).fill(0) })}>
            Reset
          </button>
          <ToggleSwitch
            label="Enable equalizer"
            checked={eq().enabled}
            onChange={(v) => update({ ...eq(), enabled: v })}
          />
        </div>
      </div>
      <div class="eq-bands" classList={{ "eq-disabled": !eq().enabled }}>
        <For each={EQ_FREQS}>
          {(freq, i) => (
            <div class="eq-band">
              <span class="eq-db muted">{formatGain(eq().gains[i()] ?? 0)}</span>
              <div class="eq-slider-box">
                <input
                  class="eq-slider"
                  type="range"
                  min="-12"
                  max="12"
                  step="1"
                  aria-label={`${freq} Hz`}
                  aria-orientation="vertical"
                  value={eq().gains[i()] ?? 0}
                  style={fillFromZero(eq().gains[i()] ?? 0)}
                  disabled={!eq().enabled}
                  onInput={(e) => {
                    const gains = eq().gains.slice();
                    gains[i()] = Number(e.currentTarget.value);
                    update({ ...eq(), gains });
                  }}
                />
              </div>
              <span class="eq-freq muted">{freq}</span>
            </div>
          )}
        </For>
      </div>
    </>
  );
}
