// What an export of the segment list will do, said before it runs.
import { joinRefusal, snapToKeyframes } from "./cutList";
import { formatTimecode, inputExtension } from "./format";
import type { ViewState } from "./model";
import { exactStartRefusal } from "./tracks";

/** Each file's colour in the list. */
export const fileColour = (i: number) => SEGMENT_COLOURS[(i + 3) % SEGMENT_COLOURS.length];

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
/** What an export's plan reads of the page's state. */
export type ListView = Pick<ViewState, "file" | "choices" | "list">;

export function listExact({ file, choices }: ListView): boolean {
  const ext = file.selectedPath ? inputExtension(file.selectedPath) : "";
  return choices.cutAt === "frames" && exactStartRefusal(file.tracks, ext) === null;
}

/** The spans a join copies: whole keyframe intervals, as the core cuts them
 * (the marked points while the keyframes are not known). */
export function joinedSpans(s: ListView): { start: number; end: number; input: string }[] {
  const cuts = s.list.cuts.present.cuts;
  const { keyframes, playerDuration, selectedPath } = s.file;
  if (keyframes === null || playerDuration === null) return cuts;
  // The keyframes known are the file's in the player; another file's
  // segments are said as marked.
  return cuts.map((c) =>
    c.input === selectedPath
      ? { ...snapToKeyframes([c], keyframes, playerDuration)[0], input: c.input }
      : c,
  );
}

/** Why the list cannot be joined as the page stands, or null. */
export function joinProblem(s: ListView): string | null {
  // Exact ends meet frame to frame; keyframe ends may grow into a neighbour.
  return joinRefusal(listExact(s) ? s.list.cuts.present.cuts : joinedSpans(s));
}

/** The lines that say where a join moves the segments' ends. */
export function joinNotes(s: ListView): string[] {
  if (listExact(s)) return [];
  const cuts = s.list.cuts.present.cuts;
  return joinedSpans(s).flatMap((span, i) =>
    Math.abs(span.start - cuts[i].start) > 1e-3 || Math.abs(span.end - cuts[i].end) > 1e-3
      ? [
          `Segment ${i + 1} is joined from the keyframe at ${formatTimecode(span.start)} to ${formatTimecode(span.end)}`,
        ]
      : [],
  );
}
