// Whether a trim cuts on the marked frames, for the choice, the note, the
// Trim button and the call.
import { inputExtension } from "./format";
import { copyStart, nextKeyframe, previousKeyframe } from "./keyframes";
import type { ViewState } from "./model";
import { exactStartRefusal } from "./tracks";

export interface ExactChoice {
  /** Keyframes are known and the points mark a clip: the choice is shown. */
  offered: boolean;
  /** Why the exact frames cannot be had, or null. */
  refusal: string | null;
  /** Seconds encoded again at most: from the in point to the next
   * keyframe, and from the last keyframe before the out point to it. */
  span: number;
  /** The clip's ends fall on the marked frames. */
  on: boolean;
  /** The in point lies between keyframes: the start is encoded again. */
  startExact: boolean;
}

export function exactChoice({
  file,
  marks,
  choices,
}: Pick<ViewState, "file" | "marks" | "choices">): ExactChoice {
  const { keyframes } = file;
  const { inPoint, outPoint } = marks;
  if (keyframes === null || inPoint === null || outPoint === null || !(outPoint > inPoint))
    return { offered: false, refusal: null, span: 0, on: false, startExact: false };
  const refusal = exactStartRefusal(
    file.tracks,
    file.selectedPath ? inputExtension(file.selectedPath) : "",
  );
  const between = copyStart(keyframes, inPoint) !== null;
  const next = nextKeyframe(keyframes, inPoint);
  const last = previousKeyframe(keyframes, outPoint);
  // Without a keyframe between the points, the whole clip may be encoded.
  const span =
    next === null || next >= outPoint || last === null
      ? outPoint - inPoint
      : (between ? next - inPoint : 0) + (outPoint - last);
  const on = choices.cutAt === "frames" && refusal === null;
  return { offered: true, refusal, span, on, startExact: on && between };
}
