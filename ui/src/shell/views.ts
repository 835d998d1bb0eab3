export type View =
  | { kind: "home" }
  | { kind: "genre"; name: string }
  | { kind: "tracks" }
  | { kind: "albums" }
  | { kind: "album"; id: string; from: View }
  | { kind: "artists" }
  | { kind: "artist"; id: string }
  | { kind: "favorites" }
  | { kind: "settings" }
  | { kind: "playlist"; id: string };

export type ViewKind = View["kind"];
