// What a cut changes on the way out without encoding: the picture's turn
// (the output's display matrix) and each track's language, title and
// default flag, as the Tracks panel edits them.
import type { TrackEdit } from "./commands";
import type { Track } from "./types";

export type Turn = 0 | 90 | 180 | 270;

export interface TagEdits {
  /** The output's turn; null: the source's own. */
  rotation: Turn | null;
  /** By stream index: only what was changed. */
  tags: Record<number, Omit<TrackEdit, "index">>;
}

export const noEdits: TagEdits = { rotation: null, tags: {} };

/** The edits as a cut's arguments: only what differs from the source. */
export function editArgs(
  edits: TagEdits,
  tracks: Track[] | null,
): { rotation?: Turn; trackEdits?: TrackEdit[] } {
  const trackEdits: TrackEdit[] = [];
  for (const t of tracks ?? []) {
    const e = edits.tags[t.index];
    if (!e) continue;
    const edit: TrackEdit = { index: t.index };
    if (e.language !== undefined && e.language !== t.language) edit.language = e.language;
    if (e.title !== undefined && e.title !== t.title) edit.title = e.title;
    if (e.default !== undefined && e.default !== t.default) edit.default = e.default;
    if (Object.keys(edit).length > 1) trackEdits.push(edit);
  }
  return {
    ...(edits.rotation !== null ? { rotation: edits.rotation } : {}),
    ...(trackEdits.length > 0 ? { trackEdits } : {}),
  };
}
