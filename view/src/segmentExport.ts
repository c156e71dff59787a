// What an export of the segment list will do, said before it runs.
import { joinRefusal, snapToKeyframes } from "./cutList";
import { formatTimecode, inputExtension } from "./format";
import type { ViewState } from "./model";
import { exactStartRefusal } from "./tracks";

/** Each segment's colour on the timeline and in the list. */
export const SEGMENT_COLOURS = [
  "#2563eb",
  "#16a34a",
  "#d97706",
  "#9333ea",
  "#dc2626",
  "#0891b2",
  "#db2777",
  "#65a30d",
];
export const segmentColour = (i: number) => SEGMENT_COLOURS[i % SEGMENT_COLOURS.length];

/** Every segment is cut on its marked frames (both ends), as chosen under
 * Cut at, where the file allows it. */
export function listExact(s: ViewState): boolean {
  const ext = s.selectedPath ? inputExtension(s.selectedPath) : "";
  return s.cutAt === "frames" && exactStartRefusal(s.tracks, ext) === null;
}

/** The spans a join copies: whole keyframe intervals, as the core cuts them
 * (the marked points while the keyframes are not known). */
export function joinedSpans(s: ViewState): { start: number; end: number }[] {
  const cuts = s.cuts.present.cuts;
  if (s.keyframes === null || s.playerDuration === null) return cuts;
  return snapToKeyframes(cuts, s.keyframes, s.playerDuration);
}

/** Why the list cannot be joined as the page stands, or null. */
export function joinProblem(s: ViewState): string | null {
  // Exact ends meet frame to frame; keyframe ends may grow into a neighbour.
  return joinRefusal(listExact(s) ? s.cuts.present.cuts : joinedSpans(s));
}

/** The lines that say where a join moves the segments' ends. */
export function joinNotes(s: ViewState): string[] {
  if (listExact(s)) return [];
  const cuts = s.cuts.present.cuts;
  return joinedSpans(s).flatMap((span, i) =>
    Math.abs(span.start - cuts[i].start) > 1e-3 || Math.abs(span.end - cuts[i].end) > 1e-3
      ? [
          `Segment ${i + 1} is joined from the keyframe at ${formatTimecode(span.start)} to ${formatTimecode(span.end)}`,
        ]
      : [],
  );
}
