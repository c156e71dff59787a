// The page's view state and every way it changes, as one pure function of
// the state and a named action: no DOM, no calls, tested in Node alone.
import { type CutAction, type CutHistory, cutsReducer, emptyCuts } from "./cutList";
import { inputExtension } from "./format";
import { durationKnown } from "./points";
import type { PreviewPlan } from "./segments";
import { defaultTicks } from "./tracks";
import { noEdits, type TagEdits, type Turn } from "./tagEdits";
import type { TrackEdit } from "./commands";
import type { ClipProof, Flash, Track, TrimProgress, VideoInfo } from "./types";

/** The open file and what has been read of it. */
export interface FileState {
  /** Counts the selections; an answer for an older one is dropped. */
  selection: number;
  selectedPath: string | null;
  videoInfo: VideoInfo | null;
  videoUrl: string | null;
  /** The core's segments for the player, when the file takes that path. */
  preview: PreviewPlan | null;
  /** How far the player's clock runs ahead of the core's. */
  clockOffset: number;
  probing: boolean;
  playerDuration: number | null;
  /** Why the player shows nothing, when it cannot play the file. */
  playerError: string | null;
  /** The video's keyframes, once read. */
  keyframes: number[] | null;
  /** How far reading the keyframes has come, 0 to 1, while it runs. */
  keyframeProgress: number | null;
  /** Every stream of the file, once listed. */
  tracks: Track[] | null;
  /** The sound the preview plays and the timeline draws, by its stream;
   * null: the file's own choice. */
  sound: number | null;
}

/** The in and out points. The selected segment's, or a new one's when
 * none is. */
export interface Marks {
  inPoint: number | null;
  outPoint: number | null;
  inFlash: Flash;
  outFlash: Flash;
}

/** How the clip or the list is written. */
export interface Choices {
  removeAudio: boolean;
  /** Where the clip's ends fall: on keyframes, as a stream copy cuts, or
   * on the marked frames, the few frames around them encoded again. */
  cutAt: CutAt;
  /** The stream indexes ticked in the Tracks panel. */
  ticked: number[];
  /** How a list is written: each segment as its own file, or all joined. */
  segmentMode: SegmentMode;
  /** The turn and the tracks' tags written into the output. */
  edits: TagEdits;
}

/** The segments kept for one export, with their undo steps. */
export interface ListState {
  cuts: CutHistory;
  /** A list kept from an earlier visit of this file, until taken or
   * declined. */
  restoreOffer: SavedCut[] | null;
}

/** The points a trim was started with, for its proof. */
export interface Trimmed {
  inPoint: number;
  outPoint: number;
}

/** The latest trim or export. `id` counts them; messages of an older one
 * are dropped. It ends with its last message kept, for the result. */
export type Run =
  | { phase: "idle"; id: number }
  | {
      phase: "running" | "ended";
      id: number;
      trimmed: Trimmed | null;
      progress: TrimProgress;
      /** An export's files as each was written, with what it was read back
       * to hold. */
      written: Written[];
    };

/** One file of an export, once written: its segment (from 1) and proof. */
export interface Written {
  segment: number;
  path: string;
  proof?: ClipProof;
  proof_error?: string;
}

export interface ViewState {
  /** Every file the list may cut from, in the order opened; `file` is the
   * one in the player. */
  files: string[];
  file: FileState;
  marks: Marks;
  choices: Choices;
  list: ListState;
  run: Run;
  errorMessage: string | null;
  helpOpen: boolean;
}

export type SegmentMode = "separate" | "join";
export interface SavedCut {
  start: number;
  end: number;
  label?: string;
  /** The file it is cut from; none: the file it was kept for. */
  input?: string;
}

export const running = (run: Run): boolean => run.phase === "running";
/** The run's latest message, while it runs and after it ended. */
export const runProgress = (run: Run): TrimProgress | null =>
  run.phase === "idle" ? null : run.progress;

const emptyFile: FileState = {
  selection: 0,
  selectedPath: null,
  videoInfo: null,
  videoUrl: null,
  preview: null,
  clockOffset: 0,
  probing: false,
  playerDuration: null,
  playerError: null,
  keyframes: null,
  keyframeProgress: null,
  tracks: null,
  sound: null,
};
const noMarks: Marks = { inPoint: null, outPoint: null, inFlash: null, outFlash: null };

export const initialState: ViewState = {
  files: [],
  file: emptyFile,
  marks: noMarks,
  choices: {
    removeAudio: false,
    cutAt: "keyframes",
    ticked: [],
    segmentMode: "separate",
    edits: noEdits,
  },
  list: { cuts: emptyCuts(), restoreOffer: null },
  run: { phase: "idle", id: 0 },
  errorMessage: null,
  helpOpen: false,
};

type Point = "in" | "out";

export type CutAt = "keyframes" | "frames";

/** Answers about a file carry the selection they were asked for. */
type ForSelection<T> = T & { selection: number };

export type Action =
  /** `keepList`: the file is one of the list's, opened beside the others
   * (a row of another file chosen, a file added). */
  | { type: "selection started"; path: string; keepList?: boolean }
  | { type: "file added"; path: string }
  /** A project read back, once its first file is opening. */
  | { type: "project opened"; files: string[]; cuts: SavedCut[]; choices: Record<string, unknown> }
  | ForSelection<{ type: "probe answered"; info: VideoInfo }>
  | ForSelection<{
      type: "player url";
      url: string;
      preview: PreviewPlan | null;
      clockOffset: number;
    }>
  | ForSelection<{ type: "selection failed"; error: string }>
  | ForSelection<{ type: "tracks"; tracks: Track[] }>
  | ForSelection<{ type: "keyframes read"; progress: number }>
  | ForSelection<{ type: "keyframes"; keyframes: number[] | null }>
  | { type: "player duration"; duration: number }
  | { type: "sound chosen"; sound: number }
  | { type: "player error"; why: string }
  | { type: "point set"; point: Point; t: number | null }
  | { type: "cuts"; action: CutAction }
  | { type: "segment added" }
  | { type: "segment mode"; mode: SegmentMode }
  | ForSelection<{ type: "restore offered"; cuts: SavedCut[] }>
  | { type: "restore answered"; take: boolean }
  | { type: "point flashed"; point: Point; flash: Flash }
  | { type: "audio toggled"; removeAudio: boolean }
  | { type: "track ticked"; index: number; on: boolean }
  | { type: "turn chosen"; rotation: Turn | null }
  | { type: "track tagged"; index: number; tags: Omit<TrackEdit, "index"> }
  | { type: "cut at chosen"; cutAt: CutAt }
  | { type: "help toggled"; open: boolean }
  | { type: "trim refused"; why: string }
  | { type: "trim started" }
  | { type: "trim message"; run: number; message: TrimProgress }
  | { type: "trim answered"; run: number; error: string | null };

export const STARTING: TrimProgress = {
  status: "trimming",
  progress: 0,
  speed: "",
  out_time_secs: 0,
  error: null,
  output_path: null,
};

/** The state after `a`; the same object when `a` changes nothing. */
export function reduce(s: ViewState, a: Action): ViewState {
  if ("selection" in a && a.selection !== s.file.selection) return s;
  switch (a.type) {
    case "selection started": {
      // The running trim's progress must never show under another video.
      if (running(s.run)) return s;
      const keep = a.keepList === true;
      const cut = keep ? selectedCut(s.list.cuts) : undefined;
      const own = cut !== undefined && cut.input === a.path;
      return {
        ...s,
        files: keep ? withFile(s.files, a.path) : [a.path],
        file: {
          ...emptyFile,
          selection: s.file.selection + 1,
          selectedPath: a.path,
          probing: true,
        },
        marks: {
          ...s.marks,
          inPoint: own ? cut.start : null,
          outPoint: own ? cut.end : null,
        },
        choices: { ...s.choices, ticked: [], edits: noEdits },
        list: keep
          ? {
              ...s.list,
              // A selected row of another file lets go.
              cuts: own ? s.list.cuts : cutsReducer(s.list.cuts, { type: "select", id: null }),
            }
          : { cuts: emptyCuts(), restoreOffer: null },
        run: { phase: "idle", id: s.run.id },
        errorMessage: null,
      };
    }
    case "project opened":
      return reduceProject(s, a);
    case "file added":
      return s.files.includes(a.path) ? s : { ...s, files: withFile(s.files, a.path) };
    case "probe answered":
    case "player url":
    case "selection failed":
    case "tracks":
    case "keyframes read":
    case "keyframes":
    case "player duration":
    case "player error":
      return reduceFile(s, a);
    case "sound chosen":
      return { ...s, file: { ...s.file, sound: a.sound } };
    case "point set":
    case "point flashed":
      return reduceMarks(s, a);
    case "cuts":
    case "segment added":
    case "restore offered":
    case "restore answered":
      return reduceList(s, a);
    case "segment mode":
      return { ...s, choices: { ...s.choices, segmentMode: a.mode } };
    case "audio toggled":
    case "track ticked":
      return reduceTracks(s, a);
    case "cut at chosen":
      return { ...s, choices: { ...s.choices, cutAt: a.cutAt } };
    case "turn chosen":
      return { ...s, choices: { ...s.choices, edits: { ...s.choices.edits, rotation: a.rotation } } };
    case "track tagged": {
      const { edits } = s.choices;
      const tags = { ...edits.tags, [a.index]: { ...edits.tags[a.index], ...a.tags } };
      return { ...s, choices: { ...s.choices, edits: { ...edits, tags } } };
    }
    case "help toggled":
      return { ...s, helpOpen: a.open };
    case "trim refused":
      return { ...s, errorMessage: a.why };
    case "trim started":
    case "trim message":
    case "trim answered":
      return reduceRun(s, a);
  }
}

type Of<T extends Action["type"]> = Extract<Action, { type: T }>;

const withFile = (files: string[], path: string) =>
  files.includes(path) ? files : [...files, path];

const selectedCut = (h: CutHistory) => h.present.cuts.find((c) => c.id === h.present.selected);

/** The points are the selected segment's, of the file in the player. */
function pointsHeld(s: ViewState): boolean {
  const cut = selectedCut(s.list.cuts);
  return cut !== undefined && cut.input === s.file.selectedPath;
}

function reduceFile(
  s: ViewState,
  a: Of<
    | "probe answered"
    | "player url"
    | "selection failed"
    | "tracks"
    | "keyframes read"
    | "keyframes"
    | "player duration"
    | "player error"
  >,
): ViewState {
  const f = s.file;
  switch (a.type) {
    case "probe answered":
      // The probe answers long before the player has read the file's head,
      // and it also knows files the player cannot decode: the cards start
      // from its duration.
      if (!durationKnown(a.info.duration_secs) || !Number.isFinite(a.info.duration_secs))
        return { ...s, file: { ...f, videoInfo: a.info } };
      return {
        ...s,
        file: { ...f, videoInfo: a.info, playerDuration: a.info.duration_secs },
        marks: pointsHeld(s) ? s.marks : { ...s.marks, inPoint: 0, outPoint: a.info.duration_secs },
      };
    case "player url":
      // The player starts beside the probe, but not after it failed.
      if (!f.probing && f.videoInfo === null) return s;
      return {
        ...s,
        file: {
          ...f,
          videoUrl: a.url,
          preview: a.preview,
          clockOffset: a.clockOffset,
          probing: false,
        },
      };
    case "selection failed":
      // The player may have started beside the probe: it goes too.
      return {
        ...s,
        file: { ...f, probing: false, videoUrl: null, preview: null },
        errorMessage: `Failed to read video: ${a.error}`,
      };
    case "tracks":
      return {
        ...s,
        file: { ...f, tracks: a.tracks },
        choices: {
          ...s.choices,
          ticked: defaultTicks(
            a.tracks,
            inputExtension(f.selectedPath ?? ""),
            s.choices.removeAudio,
          ),
        },
      };
    case "keyframes read":
      return { ...s, file: { ...f, keyframeProgress: a.progress } };
    case "keyframes":
      // null: the reading failed; the page works without them.
      return {
        ...s,
        file: { ...f, keyframes: a.keyframes ?? f.keyframes, keyframeProgress: null },
      };
    case "player duration": {
      // The player's own length wins, unless the points were moved already
      // on the probe's.
      const { inPoint, outPoint } = s.marks;
      const { playerDuration } = f;
      if (!durationKnown(a.duration) && durationKnown(playerDuration)) return s;
      const untouched =
        !pointsHeld(s) &&
        (playerDuration === null || (inPoint === 0 && outPoint === playerDuration));
      const file = { ...f, playerDuration: a.duration };
      return untouched
        ? { ...s, file, marks: { ...s.marks, inPoint: 0, outPoint: a.duration } }
        : { ...s, file };
    }
    case "player error":
      return { ...s, file: { ...f, playerError: a.why } };
  }
}

function reduceMarks(s: ViewState, a: Of<"point set" | "point flashed">): ViewState {
  if (a.type === "point flashed")
    return {
      ...s,
      marks: a.point === "in" ? { ...s.marks, inFlash: a.flash } : { ...s.marks, outFlash: a.flash },
    };
  const marks = a.point === "in" ? { ...s.marks, inPoint: a.t } : { ...s.marks, outPoint: a.t };
  const moved = { ...s, marks };
  // The selected segment follows its points.
  const id = s.list.cuts.present.selected;
  if (id === null || a.t === null) return moved;
  const cuts = cutsReducer(s.list.cuts, {
    type: "edit",
    id,
    ...(a.point === "in" ? { start: a.t } : { end: a.t }),
  });
  return { ...moved, list: { ...s.list, cuts } };
}

function reduceList(
  s: ViewState,
  a: Of<"cuts" | "segment added" | "restore offered" | "restore answered">,
): ViewState {
  const { cuts, restoreOffer } = s.list;
  switch (a.type) {
    case "cuts":
      return withCuts(s, cutsReducer(cuts, a.action));
    case "segment added": {
      // The points become a segment of the list and a new one starts where
      // it ends.
      const { inPoint, outPoint } = s.marks;
      if (inPoint === null || outPoint === null || cuts.present.selected !== null) return s;
      const added = cutsReducer(cuts, {
        type: "add",
        start: inPoint,
        end: outPoint,
        input: s.file.selectedPath ?? "",
      });
      if (added === cuts) return s;
      return {
        ...s,
        list: { cuts: cutsReducer(added, { type: "select", id: null }), restoreOffer: null },
        marks: { ...s.marks, inPoint: outPoint, outPoint: s.file.playerDuration },
      };
    }
    case "restore offered":
      return cuts.present.cuts.length === 0 && a.cuts.length > 0
        ? { ...s, list: { ...s.list, restoreOffer: a.cuts } }
        : s;
    case "restore answered": {
      if (restoreOffer === null) return s;
      const declined = { ...s, list: { ...s.list, restoreOffer: null } };
      return a.take
        ? withCuts(
            declined,
            cutsReducer(cuts, {
              type: "replace",
              cuts: restoreOffer,
              input: s.file.selectedPath ?? "",
            }),
          )
        : declined;
    }
  }
}

function reduceProject(s: ViewState, a: Of<"project opened">): ViewState {
  const own = s.file.selectedPath ?? "";
  const list = cutsReducer(emptyCuts(), { type: "replace", cuts: a.cuts, input: own });
  const c = a.choices;
  return {
    ...withCuts({ ...s, list: { cuts: emptyCuts(), restoreOffer: null } }, list),
    files: a.files.includes(own) ? a.files : [own, ...a.files],
    choices: {
      ...s.choices,
      segmentMode: c.segmentMode === "join" ? "join" : "separate",
      cutAt: c.cutAt === "frames" ? "frames" : "keyframes",
      removeAudio: c.removeAudio === true,
    },
  };
}

function reduceTracks(s: ViewState, a: Of<"audio toggled" | "track ticked">): ViewState {
  const c = s.choices;
  if (a.type === "audio toggled") {
    const audio = (s.file.tracks ?? []).filter((t) => t.kind === "audio").map((t) => t.index);
    const ticked = a.removeAudio
      ? c.ticked.filter((i) => !audio.includes(i))
      : [...c.ticked, ...audio.filter((i) => !c.ticked.includes(i))];
    return { ...s, choices: { ...c, removeAudio: a.removeAudio, ticked } };
  }
  const ticked = c.ticked.filter((i) => i !== a.index);
  if (!a.on) return { ...s, choices: { ...c, ticked } };
  // Keeping an audio track means the audio stays.
  const audio = s.file.tracks?.find((t) => t.index === a.index)?.kind === "audio";
  return {
    ...s,
    choices: { ...c, ticked: [...ticked, a.index], removeAudio: audio ? false : c.removeAudio },
  };
}

function reduceRun(s: ViewState, a: Of<"trim started" | "trim message" | "trim answered">): ViewState {
  const run = s.run;
  switch (a.type) {
    case "trim started": {
      if (running(run)) return s;
      const { inPoint, outPoint } = s.marks;
      return {
        ...s,
        run: {
          phase: "running",
          id: run.id + 1,
          trimmed: inPoint !== null && outPoint !== null ? { inPoint, outPoint } : null,
          progress: STARTING,
          written: [],
        },
        errorMessage: null,
      };
    }
    case "trim message": {
      if (a.run !== run.id || run.phase === "idle") return s;
      const m = a.message;
      const phase = m.status === "trimming" ? "running" : "ended";
      // A message of a run that names a file mid-run tells of one written.
      const written =
        m.status === "trimming" && m.output_path && m.segment
          ? [
              ...run.written,
              { segment: m.segment, path: m.output_path, proof: m.proof, proof_error: m.proof_error },
            ]
          : run.written;
      const next = { ...s, run: { ...run, phase, progress: m, written } as const };
      // A cancel is the user's own stop: said by the run's line, not as an
      // error.
      return m.status === "error" && m.error !== "Trim cancelled"
        ? { ...next, errorMessage: m.error }
        : next;
    }
    case "trim answered":
      // A run still going when its call answers ended without a final
      // message: a fault, and the page claims no result for it.
      if (a.run !== run.id || !running(run)) return s;
      return {
        ...s,
        run: { phase: "idle", id: run.id },
        errorMessage: a.error === null ? s.errorMessage : `Trim failed: ${a.error}`,
      };
  }
}

/** The state with a new list: the points show the selected segment's, and
 * stay as they are when none is selected. A list made anew is not replaced
 * by an offered one. */
function withCuts(s: ViewState, cuts: CutHistory): ViewState {
  if (cuts === s.list.cuts) return s;
  // Only a row of the file in the player moves its points; the page opens
  // another's file first.
  const selected = cuts.present.cuts.find(
    (c) => c.id === cuts.present.selected && c.input === s.file.selectedPath,
  );
  const restoreOffer =
    cuts.present.cuts === s.list.cuts.present.cuts ? s.list.restoreOffer : null;
  const next = { ...s, list: { cuts, restoreOffer } };
  return selected
    ? { ...next, marks: { ...s.marks, inPoint: selected.start, outPoint: selected.end } }
    : next;
}
