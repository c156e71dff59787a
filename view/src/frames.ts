// The real frames around the playhead, as the core reads them from the
// file: the frame keys go from one frame's time to the next (a variable
// rate, a TS's odd first frame, a dropped one), and each seek lands inside
// a frame's display, never on its edge, where a player rounding a
// microsecond low would show the frame before.

export interface FrameWindow {
  /** When each frame is first shown, on the core's clock, sorted. */
  times: number[];
  /** The list begins with the video's first frame. */
  from_first: boolean;
  /** Where the last frame stops being shown, when the list ends with it. */
  end: number | null;
}

export type FrameMove = "back-frame" | "forward-frame" | "to-start" | "to-end";

/** Times count to the microsecond and no finer. */
const micros = (t: number) => Math.round(t * 1e6);

/** The frame shown at `t`: the last whose time is at or before it; -1
 * before the first. */
export function shownAt(times: number[], t: number): number {
  const at = micros(t);
  let lo = 0;
  let hi = times.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (micros(times[mid]) <= at) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

/** Where a seek shows frame `i`: halfway through its display. The
 * video's first frame is shown from any time before it too, and the
 * player's segments show it from zero (so that the tracks start together)
 * for no longer than its own length: its own time. */
export function inside(w: FrameWindow, i: number): number {
  const t = w.times[i];
  if (i === 0 && w.from_first) return t;
  const next = i + 1 < w.times.length ? w.times[i + 1] : w.end;
  if (next !== null && next > t) return t + (next - t) / 2;
  // The last frame listed with no end known: a little into it.
  const step = i > 0 ? t - w.times[i - 1] : 1 / 30;
  return t + step / 4;
}

/** The frame a move from `t` goes to, or null when `w` does not reach it
 * (the list must be read around another time). */
export function frameTarget(w: FrameWindow, t: number, move: FrameMove): number | null {
  const n = w.times.length;
  if (n === 0) return null;
  const i = shownAt(w.times, t);
  const first = w.from_first ? 0 : null;
  switch (move) {
    case "to-start":
      return first;
    case "to-end":
      return w.end !== null ? n - 1 : null;
    case "back-frame":
      return i > 0 ? i - 1 : first;
    case "forward-frame":
      if (i < 0) return first;
      if (i + 1 < n) return i + 1;
      return w.end !== null ? i : null;
  }
}

/** The frame nearest `t`: a keyframe's time as the list of keyframes has
 * it. */
export function nearest(times: number[], t: number): number {
  const i = Math.max(0, shownAt(times, t));
  return i + 1 < times.length && times[i + 1] - t < t - times[i] ? i + 1 : i;
}
