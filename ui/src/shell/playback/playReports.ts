// Where plays are reported. A song is the play of the account that was signed
// in when it began, or of the last one signed in when it began while nobody
// was: its reports go to that account's server only. A submission that falls
// due while signed out waits for that account to sign in again, and is
// dropped when another account signs in; a now-playing report cannot wait,
// as the song will be over.

import { createEffect, on, type Accessor } from "solid-js";
import { ndScrobble } from "../../api/client";

export function createPlayReports(account: Accessor<string>) {
  let lastAccount = "";
  let waiting: { id: string; owner: string }[] = [];

  function send(id: string, submission: boolean): void {
    ndScrobble(id, submission).catch(() => {});
  }

  createEffect(
    on(account, (now) => {
      if (now === "") return;
      lastAccount = now;
      const due = waiting.filter((w) => w.owner === now);
      waiting = [];
      for (const w of due) send(w.id, true);
    }),
  );

  return {
    /** The account whose play a song that begins now is. */
    ownerNow(): string {
      return account() || lastAccount;
    },
    report(id: string, submission: boolean, owner: string): void {
      const now = account();
      if (owner === "") return;
      if (now === owner) send(id, submission);
      else if (now === "" && submission) waiting.push({ id, owner });
    },
  };
}

export type PlayReports = ReturnType<typeof createPlayReports>;
