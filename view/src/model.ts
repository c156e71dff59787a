// The page's view state and every way it changes, as one pure function of
// the state and a named action: no DOM, no calls, tested in Node alone.
import { type CutAction, type CutHistory, cutsReducer, emptyCuts } from "./cutList";
import { inputExtension } from "./format";
import { durationKnown } from "./points";
import type { PreviewPlan } from "./segments";
import { defaultTicks } from "./tracks";
import type { Flash, Track, TrimProgress, VideoInfo } from "./types";

export interface ViewState {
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
  inPoint: number | null;
  outPoint: number | null;
  playerDuration: number | null;
  /** Why the player shows nothing, when it cannot play the file. */
  playerError: string | null;
  removeAudio: boolean;
  /** Where the clip's ends fall: on keyframes, as a stream copy cuts, or
   * on the marked frames, the few frames around them encoded again. */
  cutAt: CutAt;
  /** Counts the trims; messages of an older one are dropped. */
  trimRun: number;
  /** The points the latest trim was started with, for its proof. */
  trimmed: { inPoint: number; outPoint: number } | null;
  isTrimming: boolean;
  trimProgress: TrimProgress | null;
  errorMessage: string | null;
  inFlash: Flash;
  outFlash: Flash;
  helpOpen: boolean;
  /** The video's keyframes, once read. */
  keyframes: number[] | null;
  /** How far reading the keyframes has come, 0 to 1, while it runs. */
  keyframeProgress: number | null;
  /** Every stream of the file, once listed. */
  tracks: Track[] | null;
  /** The stream indexes ticked in the Tracks panel. */
  ticked: number[];
  /** The segments kept for one export, with their undo steps. The in and
   * out points are the selected segment's, or a new one's when none is. */
  cuts: CutHistory;
  /** How a list is written: each segment as its own file, or all joined. */
  segmentMode: SegmentMode;
  /** A list kept from an earlier visit of this file, until taken or
   * declined. */
  restoreOffer: SavedCut[] | null;
}

export type SegmentMode = "separate" | "join";
export interface SavedCut {
  start: number;
  end: number;
  label?: string;
}

export const initialState: ViewState = {
  selection: 0,
  selectedPath: null,
  videoInfo: null,
  videoUrl: null,
  preview: null,
  clockOffset: 0,
  probing: false,
  inPoint: null,
  outPoint: null,
  playerDuration: null,
  playerError: null,
  removeAudio: false,
  cutAt: "keyframes",
  trimRun: 0,
  trimmed: null,
  isTrimming: false,
  trimProgress: null,
  errorMessage: null,
  inFlash: null,
  outFlash: null,
  helpOpen: false,
  keyframes: null,
  keyframeProgress: null,
  tracks: null,
  ticked: [],
  cuts: emptyCuts(),
  segmentMode: "separate",
  restoreOffer: null,
};

type Point = "in" | "out";

export type CutAt = "keyframes" | "frames";

/** Answers about a file carry the selection they were asked for. */
type ForSelection<T> = T & { selection: number };

export type Action =
  | { type: "selection started"; path: string }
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
  if ("selection" in a && a.selection !== s.selection) return s;
  switch (a.type) {
    case "selection started":
      // The running trim's progress must never show under another video.
      if (s.isTrimming) return s;
      return {
        ...s,
        selection: s.selection + 1,
        selectedPath: a.path,
        videoInfo: null,
        videoUrl: null,
        preview: null,
        clockOffset: 0,
        inPoint: null,
        outPoint: null,
        playerDuration: null,
        playerError: null,
        trimProgress: null,
        errorMessage: null,
        probing: true,
        keyframes: null,
        keyframeProgress: null,
        tracks: null,
        ticked: [],
        cuts: emptyCuts(),
        restoreOffer: null,
      };
    case "probe answered":
      // The probe answers long before the player has read the file's head,
      // and it also knows files the player cannot decode: the cards start
      // from its duration.
      return durationKnown(a.info.duration_secs) && Number.isFinite(a.info.duration_secs)
        ? {
            ...s,
            videoInfo: a.info,
            playerDuration: a.info.duration_secs,
            inPoint: 0,
            outPoint: a.info.duration_secs,
          }
        : { ...s, videoInfo: a.info };
    case "player url":
      // The player starts beside the probe, but not after it failed.
      if (!s.probing && s.videoInfo === null) return s;
      return {
        ...s,
        videoUrl: a.url,
        preview: a.preview,
        clockOffset: a.clockOffset,
        probing: false,
      };
    case "selection failed":
      // The player may have started beside the probe: it goes too.
      return {
        ...s,
        errorMessage: `Failed to read video: ${a.error}`,
        probing: false,
        videoUrl: null,
        preview: null,
      };
    case "tracks":
      return {
        ...s,
        tracks: a.tracks,
        ticked: defaultTicks(a.tracks, inputExtension(s.selectedPath ?? ""), s.removeAudio),
      };
    case "keyframes read":
      return { ...s, keyframeProgress: a.progress };
    case "keyframes":
      // null: the reading failed; the page works without them.
      return { ...s, keyframes: a.keyframes ?? s.keyframes, keyframeProgress: null };
    case "player duration": {
      // The player's own length wins, unless the points were moved already
      // on the probe's.
      const { inPoint, outPoint, playerDuration } = s;
      if (!durationKnown(a.duration) && durationKnown(playerDuration)) return s;
      const untouched =
        playerDuration === null || (inPoint === 0 && outPoint === playerDuration);
      return untouched
        ? { ...s, playerDuration: a.duration, inPoint: 0, outPoint: a.duration }
        : { ...s, playerDuration: a.duration };
    }
    case "player error":
      return { ...s, playerError: a.why };
    case "point set": {
      const moved = a.point === "in" ? { ...s, inPoint: a.t } : { ...s, outPoint: a.t };
      // The selected segment follows its points.
      const id = s.cuts.present.selected;
      if (id === null || a.t === null) return moved;
      return {
        ...moved,
        cuts: cutsReducer(s.cuts, {
          type: "edit",
          id,
          ...(a.point === "in" ? { start: a.t } : { end: a.t }),
        }),
      };
    }
    case "cuts":
      return withCuts(s, cutsReducer(s.cuts, a.action));
    case "segment added": {
      // The points become a segment of the list and a new one starts where
      // it ends.
      const { inPoint, outPoint, playerDuration } = s;
      if (inPoint === null || outPoint === null || s.cuts.present.selected !== null) return s;
      const added = cutsReducer(s.cuts, { type: "add", start: inPoint, end: outPoint });
      if (added === s.cuts) return s;
      return {
        ...s,
        cuts: cutsReducer(added, { type: "select", id: null }),
        restoreOffer: null,
        inPoint: outPoint,
        outPoint: playerDuration,
      };
    }
    case "segment mode":
      return { ...s, segmentMode: a.mode };
    case "restore offered":
      return s.cuts.present.cuts.length === 0 && a.cuts.length > 0
        ? { ...s, restoreOffer: a.cuts }
        : s;
    case "restore answered":
      if (s.restoreOffer === null) return s;
      return a.take
        ? {
            ...withCuts(s, cutsReducer(s.cuts, { type: "replace", cuts: s.restoreOffer })),
            restoreOffer: null,
          }
        : { ...s, restoreOffer: null };
    case "point flashed":
      return a.point === "in" ? { ...s, inFlash: a.flash } : { ...s, outFlash: a.flash };
    case "audio toggled": {
      const audio = (s.tracks ?? []).filter((t) => t.kind === "audio").map((t) => t.index);
      const ticked = a.removeAudio
        ? s.ticked.filter((i) => !audio.includes(i))
        : [...s.ticked, ...audio.filter((i) => !s.ticked.includes(i))];
      return { ...s, removeAudio: a.removeAudio, ticked };
    }
    case "track ticked": {
      const ticked = s.ticked.filter((i) => i !== a.index);
      if (!a.on) return { ...s, ticked };
      // Keeping an audio track means the audio stays.
      const audio = s.tracks?.find((t) => t.index === a.index)?.kind === "audio";
      return {
        ...s,
        ticked: [...ticked, a.index],
        removeAudio: audio ? false : s.removeAudio,
      };
    }
    case "cut at chosen":
      return { ...s, cutAt: a.cutAt };
    case "help toggled":
      return { ...s, helpOpen: a.open };
    case "trim refused":
      return { ...s, errorMessage: a.why };
    case "trim started":
      if (s.isTrimming) return s;
      return {
        ...s,
        trimRun: s.trimRun + 1,
        trimmed:
          s.inPoint !== null && s.outPoint !== null
            ? { inPoint: s.inPoint, outPoint: s.outPoint }
            : null,
        isTrimming: true,
        errorMessage: null,
        trimProgress: STARTING,
      };
    case "trim message": {
      if (a.run !== s.trimRun) return s;
      const m = a.message;
      if (m.status === "error")
        return { ...s, trimProgress: m, errorMessage: m.error, isTrimming: false };
      return { ...s, trimProgress: m, isTrimming: m.status !== "done" };
    }
    case "trim answered":
      // A run still going when its call answers ended without a final
      // message: a fault, and the page claims no result for it.
      if (a.run !== s.trimRun || !s.isTrimming) return s;
      return {
        ...s,
        isTrimming: false,
        trimProgress: null,
        errorMessage: a.error === null ? s.errorMessage : `Trim failed: ${a.error}`,
      };
  }
}

/** The state with a new list: the points show the selected segment's, and
 * stay as they are when none is selected. A list made anew is not replaced
 * by an offered one. */
function withCuts(s: ViewState, cuts: CutHistory): ViewState {
  if (cuts === s.cuts) return s;
  const selected = cuts.present.cuts.find((c) => c.id === cuts.present.selected);
  const restoreOffer = cuts.present.cuts === s.cuts.present.cuts ? s.restoreOffer : null;
  return selected
    ? { ...s, cuts, restoreOffer, inPoint: selected.start, outPoint: selected.end }
    : { ...s, cuts, restoreOffer };
}
