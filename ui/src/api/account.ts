// Whose library a view shows: the stored copies of replies and the kept song
// list are filed under the signed-in account, so that signing in to another
// server or as another user never puts the previous account's rows on screen,
// while the same account still finds its copies at once.

import { createContext, useContext, type Accessor } from "solid-js";

/** The account of the library views below it, as `accountKey` gives it. */
export const AccountContext = createContext<Accessor<string>>(() => "");

/** One text per server address and user name; JSON keeps a user name that
 *  contains any separator from running into the address. */
export function accountKey(server: string, username: string): string {
  return JSON.stringify([server, username]);
}

export function useAccount(): Accessor<string> {
  return useContext(AccountContext);
}
