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
