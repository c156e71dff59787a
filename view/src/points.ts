// The rules of the trim points, free of the page so they can be tested
// alone.

/** A duration the points can be set against: known, not zero, a number. */
export const durationKnown = (d: number | null): boolean =>
  d !== null && d !== 0 && !Number.isNaN(d);

/** The in point may be set at `t` unless it would reach the out point. */
export const inPointAllowed = (t: number, outPoint: number | null): boolean =>
  outPoint === null || t < outPoint;

/** The out point may be set at `t` unless it would reach the in point. */
export const outPointAllowed = (t: number, inPoint: number | null): boolean =>
  inPoint === null || t > inPoint;

/** The clip's length, when both points are set. */
export const clipLength = (
  inPoint: number | null,
  outPoint: number | null,
): number | null =>
  inPoint !== null && outPoint !== null ? outPoint - inPoint : null;

/** A clip can be trimmed when it has a positive length. */
export const trimmable = (length: number | null): boolean =>
  length !== null && length > 0;

/** A typed time: "HH:MM:SS.cc", "MM:SS.cc" or seconds, fractions optional.
 * Minutes and seconds after a colon stay below 60. */
export function parseTimecode(text: string): number | null {
  const parts = text.trim().split(":");
  if (parts.length > 3 || parts.some((p) => !/^\d+(\.\d*)?$/.test(p)))
    return null;
  if (parts.slice(0, -1).some((p) => p.includes("."))) return null;
  const numbers = parts.map(Number);
  if (numbers.slice(1).some((n) => n >= 60)) return null;
  return numbers.reduce((total, n) => total * 60 + n, 0);
}

/** The in or out point may be typed as `t` when it lies in the video and
 * keeps the points' order. */
export const typedPointAllowed = (
  point: "in" | "out",
  t: number,
  duration: number,
  inPoint: number | null,
  outPoint: number | null,
): boolean =>
  t >= 0 &&
  t <= duration &&
  (point === "in" ? inPointAllowed(t, outPoint) : outPointAllowed(t, inPoint));
