// Where a floating menu stands: at the pointer, and always inside the window,
// also after it has grown (an opened block of playlists under a row low in
// the list would otherwise run off the bottom, out of reach).

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

const within = (value: number, low: number, high: number) => Math.max(low, Math.min(value, Math.max(low, high)));

/** The top left corner of a menu of `size` in a window of `view`. A menu
 *  just opened at `pointer` goes to its left or above it when it would run
 *  past the right or bottom edge; a menu that has changed size stays where
 *  it stood (`current`) and moves only as far as it must. Either way it is
 *  then kept inside the window; one taller than the window stands at its top
 *  (the menu is never taller than the window, and scrolls). */
export function placeMenu(pointer: Point, size: Size, view: Size, current?: Point): Point {
  let { x, y } = current ?? pointer;
  if (!current) {
    if (x + size.width > view.width) x -= size.width;
    if (y + size.height > view.height) y -= size.height;
  }
  return { x: within(x, 0, view.width - size.width), y: within(y, 0, view.height - size.height) };
}
