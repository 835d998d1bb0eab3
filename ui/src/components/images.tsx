import { createSignal, createComputed, on, Show } from "solid-js";
import { artUrl } from "../api/client";
import type { Artist } from "../api/types";

/** A failure flag that clears whenever the watched id changes, so a reused
 *  row tries the next cover again. */
function failedFlag(id: () => unknown) {
  const [failed, setFailed] = createSignal(false);
  createComputed(on(id, () => setFailed(false), { defer: true }));
  return [failed, () => setFailed(true)] as const;
}

const classes = (...names: (string | undefined)[]) => names.filter(Boolean).join(" ");

export function Thumb(props: { id?: string | null; class?: string; size?: number }) {
  const [failed, fail] = failedFlag(() => props.id);
  return (
    <Show
      when={props.id && !failed()}
      fallback={<div class={classes("thumb", "thumb-placeholder", props.class)}>♪</div>}
    >
      <img
        class={classes("thumb", props.class)}
        src={artUrl(props.id!, props.size ?? 64)}
        loading="lazy"
        // a list scrolled fast brings new covers every frame: decode them
        // off the script thread (as every image here)
        decoding="async"
        alt=""
        onError={fail}
      />
    </Show>
  );
}

export function Cover(props: { id?: string | null; size?: number; alt: string }) {
  const [failed, fail] = failedFlag(() => props.id);
  return (
    <Show when={props.id && !failed()} fallback={<div class="cover-placeholder cover-fallback">♪</div>}>
      <img
        class="cover"
        src={artUrl(props.id!, props.size ?? 300)}
        loading="lazy"
        decoding="async"
        alt={props.alt}
        onError={fail}
      />
    </Show>
  );
}

export function ArtistImage(props: { artist: Artist; class?: string }) {
  const [failed, fail] = failedFlag(() => props.artist.id);
  const src = () => {
    if (failed()) return undefined;
    if (props.artist.artistImageUrl) return props.artist.artistImageUrl;
    if (props.artist.coverArt) return artUrl(props.artist.coverArt, 300);
    return undefined;
  };
  const letter = () => {
    const first = Array.from(props.artist.name ?? "")[0];
    return first ? first.toUpperCase() : "?";
  };
  return (
    <Show
      when={src()}
      fallback={<div class={classes("artist-img", "artist-img-fallback", props.class)}>{letter()}</div>}
    >
      {(s) => (
        <img
          class={classes("artist-img", props.class)}
          src={s()}
          loading="lazy"
          decoding="async"
          alt={props.artist.name}
          onError={fail}
        />
      )}
    </Show>
  );
}
