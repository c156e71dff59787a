// Whether a trim starts exactly on the in point, for the note, the Trim
// button and the call.
import { inputExtension } from "./format";
import { copyStart, reencodedSpan } from "./keyframes";
import type { ViewState } from "./model";
import { exactStartRefusal } from "./tracks";

export interface ExactChoice {
  /** The in point lies between keyframes: a copy would start earlier. */
  offered: boolean;
  /** Why the option is disabled, or null. */
  refusal: string | null;
  /** Seconds encoded again: in point to the next keyframe. */
  span: number;
  /** The trim will start exactly. */
  on: boolean;
}

export function exactChoice(s: ViewState): ExactChoice {
  const offered =
    s.keyframes !== null &&
    s.inPoint !== null &&
    s.outPoint !== null &&
    s.outPoint > s.inPoint &&
    copyStart(s.keyframes, s.inPoint) !== null;
  if (!offered) return { offered: false, refusal: null, span: 0, on: false };
  const refusal = exactStartRefusal(
    s.tracks,
    s.selectedPath ? inputExtension(s.selectedPath) : "",
  );
  const span = reencodedSpan(s.keyframes!, s.inPoint!, s.outPoint);
  return { offered, refusal, span, on: s.exactStart && refusal === null };
}
