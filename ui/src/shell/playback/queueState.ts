// The play queue as two lists: the one the engine plays from, whose current
// song is the one that sounds, and, while a play is out, the one that play
// proposes, with the song asked for as its current song. The proposal is
// committed when the engine takes its play and dropped when it does not.
// Songs queued meanwhile go into the proposal at once, and into the list
// that sounds only once the proposal is dropped: until then the engine
// plays on from that list as it was, and the bar follows it there.
// `P` is whatever names a play.

import { batch, createMemo, createSignal } from "solid-js";
import type { Song } from "../../api/types";
import type { Listing } from "./queueLists";

export interface PlayedListing<P> extends Listing {
  /** The play whose list this is; none for a list nothing was sent for. */
  play?: P;
}

export function createQueueState<P>() {
  const [sounding, setSounding] = createSignal<PlayedListing<P>>({ songs: [], index: -1 });
  const [proposal, setProposal] = createSignal<PlayedListing<P>>();
  // what was queued while plays were out, for the list that sounds
  let deferred: ((listing: Listing) => Listing)[] = [];
  const current = createMemo((): Song | undefined => {
    const { songs, index } = sounding();
    return songs[index];
  });

  return {
    sounding,
    proposal,
    /** The list the user sees and acts on: the one asked for while its play
     *  is out, else the one that sounds. */
    shown: (): Listing => proposal() ?? sounding(),
    /** The song the bar names. */
    current,
    /** A play is out for `listing`; it replaces any proposal before it. */
    propose(listing: Listing, play: P): void {
      setProposal({ songs: listing.songs, index: listing.index, play });
    },
    /** `listing` is what the engine plays from now: the proposal of `play`
     *  when it is the one out, else the list that play was sent with. */
    commit(listing: Listing, play: P): void {
      const proposed = proposal();
      batch(() => {
        if (proposed?.play === play) {
          setSounding(proposed);
          setProposal(undefined);
          deferred = [];
        } else if (sounding().play !== play) {
          setSounding({ songs: listing.songs, index: listing.index, play });
        }
      });
    },
    /** The play of the proposal did not happen: the list that sounds stays. */
    drop(play: P): void {
      if (proposal()?.play !== play) return;
      const now = sounding();
      const edited = deferred.reduce((listing, change) => change(listing), now as Listing);
      deferred = [];
      batch(() => {
        setProposal(undefined);
        if (edited !== now) setSounding({ ...edited, play: now.play });
      });
    },
    /** Queues songs around the current song of each list: at once in the
     *  proposal, else in the list that sounds. */
    edit(change: (listing: Listing) => Listing): void {
      const proposed = proposal();
      if (!proposed) {
        setSounding({ ...change(sounding()), play: sounding().play });
        return;
      }
      setProposal({ ...change(proposed), play: proposed.play });
      deferred.push(change);
    },
    /** Changes the list the user sees: a reorder names positions in it. */
    editShown(change: (listing: Listing) => Listing): void {
      const proposed = proposal();
      if (proposed) setProposal({ ...change(proposed), play: proposed.play });
      else setSounding({ ...change(sounding()), play: sounding().play });
    },
    /** The song at `index` of the list that sounds is the one the bar names. */
    moveTo(index: number): void {
      setSounding({ ...sounding(), index });
    },
    /** Replaces the list that sounds (a restored session). */
    replace(listing: Listing, play?: P): void {
      setSounding({ songs: listing.songs, index: listing.index, play });
    },
  };
}

export type QueueState<P> = ReturnType<typeof createQueueState<P>>;
