// The part of the video the timeline shows: all of it, or a zoomed window
// (Ctrl+wheel around the pointer, Shift+wheel along it).

export interface View {
  from: number;
  to: number;
}

/** The narrowest window: half a second, so that at any bar width each
 * frame of a 60 fps video has a few pixels of its own. */
const NARROWEST = 0.5;

export const whole = (duration: number): View => ({ from: 0, to: duration });

function placed(from: number, span: number, duration: number): View {
  const f = Math.min(Math.max(0, from), Math.max(0, duration - span));
  return { from: f, to: f + span };
}

/** `factor` times as long a window (below 1 zooms in), the time `at` kept
 * under the pointer. */
export function zoomAround(v: View, duration: number, at: number, factor: number): View {
  const old = v.to - v.from;
  const span = Math.min(duration, Math.max(Math.min(duration, NARROWEST), old * factor));
  const share = old > 0 ? (at - v.from) / old : 0;
  return placed(at - share * span, span, duration);
}

/** The window moved along by `secs`, never past either end. */
export function panBy(v: View, duration: number, secs: number): View {
  return placed(v.from + secs, v.to - v.from, duration);
}

/** The window that shows `t`: as it is when `t` is in it, else centred on
 * it (the playhead playing past the edge, or a key that jumps away). */
export function showing(v: View, duration: number, t: number): View {
  if (t >= v.from && t <= v.to) return v;
  const span = v.to - v.from;
  return placed(t - span / 2, span, duration);
}
