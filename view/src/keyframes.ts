// Keyframe arithmetic of the page. Times within a millisecond of a
// keyframe count as on it: the list is read to the microsecond, the points
// are typed or taken from the player.

const ON = 0.001;

/** The keyframe a stream copy starts at for an in point: the last one at
 * or before it; null when there is none or the point is on one. */
export function copyStart(keyframes: number[], inPoint: number): number | null {
  let start: number | null = null;
  for (const k of keyframes) {
    if (k <= inPoint + ON) start = k;
    else break;
  }
  if (start === null || Math.abs(start - inPoint) <= ON) return null;
  return start;
}

/** The first keyframe after `t`, or null. */
export function nextKeyframe(keyframes: number[], t: number): number | null {
  for (const k of keyframes) if (k > t + ON) return k;
  return null;
}

/** The last keyframe before `t`, or null. */
export function previousKeyframe(keyframes: number[], t: number): number | null {
  let found: number | null = null;
  for (const k of keyframes) {
    if (k < t - ON) found = k;
    else break;
  }
  return found;
}

/** The keyframes to draw on a bar `width` pixels wide: none closer than
 * `gap` pixels to the one before it. */
export function thinned(
  keyframes: number[],
  duration: number,
  width: number,
  gap = 4,
): number[] {
  if (!(duration > 0) || !(width > 0)) return [];
  const out: number[] = [];
  let lastX = -Infinity;
  for (const k of keyframes) {
    const x = (k / duration) * width;
    if (x - lastX >= gap) {
      out.push(k);
      lastX = x;
    }
  }
  return out;
}

/** How much an exact start encodes again: from the in point to the next
 * keyframe, or to the out point when none comes before it. */
export function reencodedSpan(
  keyframes: number[],
  inPoint: number,
  outPoint: number | null,
): number {
  const next = nextKeyframe(keyframes, inPoint);
  const end = next !== null && (outPoint === null || next < outPoint) ? next : outPoint;
  return end === null ? 0 : Math.max(0, end - inPoint);
}
