// What the done box says about the clip read back: where it really starts
// and ends, and plain warnings where that is not what was marked.
import { formatFrameTime } from "./format";
import type { ClipProof } from "./types";

export interface ProofText {
  /** "Starts on 00:00:05.005, ends on 00:00:08.975: 120 frames". */
  line: string | null;
  warnings: string[];
  /** The clip's first and last frames with their times; none unless both
   * came back. */
  pictures: { url: string; caption: string }[];
}

/** Sound this far off the picture is worth a word. */
const AUDIO_SLACK = 0.05;

const secs = (d: number) => `${Math.abs(d).toFixed(2)} s`;

/** `frame` is one frame's length, for what counts as on a point. */
export function proofText(
  proof: ClipProof,
  inPoint: number,
  outPoint: number,
  frame: number,
): ProofText {
  const warnings: string[] = [];
  const { first_secs: first, last_secs: last } = proof;
  const line =
    first !== null && last !== null
      ? `Starts on ${formatFrameTime(first)}, ends on ${formatFrameTime(last)}: ${proof.frames} frames`
      : `${proof.frames} frames; its first and last frames were not found in the video`;
  // The frame shown at the in point started up to a frame before it.
  if (first !== null && inPoint - first >= frame - 0.001)
    warnings.push(
      `Starts ${secs(inPoint - first)} before your in point: a stream copy starts at a keyframe`,
    );
  else if (first !== null && first - inPoint > 0.001)
    warnings.push(`Starts ${secs(first - inPoint)} after your in point`);
  // The last frame kept is the one before the frame shown at the out
  // point, which started up to a frame before it.
  if (last !== null && last > outPoint - frame + 0.001)
    warnings.push(
      `Ends ${secs(last - outPoint + frame)} past your out point: a stream copy keeps the frames its last ones refer to`,
    );
  else if (last !== null && outPoint - last >= 2 * frame - 0.001)
    warnings.push(`Ends ${secs(outPoint - last - frame)} before your out point`);
  for (const [at, d] of [
    ["starts", proof.audio_start],
    ["ends", proof.audio_end],
  ] as const) {
    if (d !== null && Math.abs(d) > AUDIO_SLACK)
      warnings.push(`The sound ${at} ${secs(d)} ${d < 0 ? "before" : "after"} the picture`);
  }
  if (proof.decode_errors.length > 0)
    warnings.push(`The decoder reported: ${proof.decode_errors.join("; ")}`);
  const caption = (which: string, at: number | null) =>
    at !== null ? `${which}: ${formatFrameTime(at)}` : `${which} frame`;
  const pictures =
    proof.first_picture && proof.last_picture
      ? [
          { url: proof.first_picture, caption: caption("First", first) },
          { url: proof.last_picture, caption: caption("Last", last) },
        ]
      : [];
  return { line, warnings, pictures };
}
