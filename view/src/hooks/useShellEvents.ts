import { useEffect, useRef } from "preact/hooks";
import { invoke, listen } from "../bridge";
import { logToCore } from "../log";
import { nextKeyframe, previousKeyframe } from "../keyframes";
import { movedTime, pictureSpan, shortcutFor, steppedTime } from "../shortcuts";
import { running } from "../model";
import type { ViewStore } from "../state";
import type { SegmentActions } from "./useSegments";
import { coreTime, seekTo } from "../clock";
import type { FrameMove } from "../frames";
import type { FrameTimes } from "../frameTimes";
import { captureFrame, playSelection, stopSelection } from "../selection";
import type { DetectKind } from "./useDetection";

interface Actions {
  selectVideo: (dropped?: string) => Promise<void>;
  /** File > Batch...: the files of a batch picked. */
  pickBatch: () => void;
  setInFromVideo: () => void;
  setOutFromVideo: () => void;
  player: { current: HTMLVideoElement | null };
  store: ViewStore;
  segments: SegmentActions;
  /** The file's real frame times, read as the keys need them. */
  frames: FrameTimes;
  /** Segments > Find ...: silence, black parts, scene cuts. */
  find: (kind: DetectKind) => void;
  /** Help > Keyboard Shortcuts. */
  showShortcuts: () => void;
  /** F9: the segment list shown or hidden. */
  toggleList: () => void;
}

/** Seeks unless the player is there already: a seek to where it stands
 * at the last frame takes it to the very end. */
function moveTo(video: HTMLVideoElement, t: number) {
  if (Math.abs(coreTime(video) - t) > 1e-6) seekTo(video, t);
}

/** The log path line, File > Open from the menu, dropped files, and the
 * page's keys. */
export function useShellEvents(actions: Actions) {
  // The handlers see the newest actions, not those of the first render.
  const latest = useRef(actions);
  latest.current = actions;

  useEffect(() => {
    invoke("get_log_path")
      .then((path) => logToCore("init", `Log file: ${path}`))
      .catch(() => {});
    const unlisten: (() => void)[] = [];
    let gone = false;
    const on = (event: string, handler: (payload: unknown) => void) =>
      listen(event, handler).then((u) => {
        if (gone) u();
        else unlisten.push(u);
      });
    void on("menu-open", () => void latest.current.selectVideo());
    void on("menu-batch", () => latest.current.pickBatch());
    void on("menu-add-videos", () => void latest.current.segments.addVideos());
    // Several files dropped at once: the first opens, the rest beside it.
    void on("files-dropped", (paths) => {
      const list = Array.isArray(paths) ? paths.map(String) : [];
      if (list.length === 0) return;
      void latest.current.selectVideo(list[0]).then(() =>
        list.slice(1).forEach((path) => latest.current.store.dispatch({ type: "file added", path })),
      );
    });
    void on("menu-open-project", () => void latest.current.segments.openProject());
    void on("menu-find-silence", () => latest.current.find("silence"));
    void on("menu-find-black", () => latest.current.find("black"));
    void on("menu-find-scenes", () => latest.current.find("scene"));
    void on("menu-shortcuts", () => latest.current.showShortcuts());
    void on("menu-save-project", () => void latest.current.segments.saveProject());
    void on("file-dropped", (path) => void latest.current.selectVideo(String(path)));
    void on("menu-open-recent", (path) => void latest.current.selectVideo(String(path)));
    void on("file-drop-ignored", (why) => logToCore("drop", `Ignored: ${String(why)}`));
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as Element | null;
      const action = shortcutFor({
        key: e.key,
        targetTag: target?.tagName,
        ctrlKey: e.ctrlKey,
        altKey: e.altKey,
        metaKey: e.metaKey,
        shiftKey: e.shiftKey,
      });
      if (action === null) return;
      // None of the keys scrolls the page.
      e.preventDefault();
      const video = latest.current.player.current;
      const picture = () =>
        latest.current.store.current.current.file.tracks?.find((t) => t.kind === "video" && !t.cover);
      const rate = () => picture()?.frame_rate ?? null;
      const span = (v: HTMLVideoElement) =>
        pictureSpan(v.duration, picture()?.last_frame ?? null, rate());
      const list = latest.current.segments;
      const edits = {
        "add-segment": list.add,
        "delete-segment": list.remove,
        "segment-up": list.up,
        "segment-down": list.down,
        "split-segment": list.split,
        undo: list.undo,
        redo: list.redo,
      } as const;
      if (action in edits) {
        // The list is not changed under a running export.
        if (!running(latest.current.store.current.current.run))
          edits[action as keyof typeof edits]();
        return;
      }
      if (action === "toggle-list") latest.current.toggleList();
      else if (action === "set-in") latest.current.setInFromVideo();
      else if (action === "set-out") latest.current.setOutFromVideo();
      else if (video === null) return;
      else if (action === "play-selection" || action === "loop-selection") {
        const { inPoint, outPoint } = latest.current.store.current.current.marks;
        playSelection(video, inPoint, outPoint, action === "loop-selection");
      } else if (action === "capture-frame") {
        const file = path();
        if (file !== null) void captureFrame(file, coreTime(video));
      }
      else if (action === "play-pause") {
        if (video.paused) void video.play().catch(() => {});
        else video.pause();
      } else if (action === "back-frame" || action === "forward-frame") {
        video.pause();
        step(video, action, () =>
          steppedTime(action === "forward-frame", coreTime(video), span(video), rate()),
        );
      } else if (action === "previous-keyframe" || action === "next-keyframe") {
        const { keyframes } = latest.current.store.current.current.file;
        if (keyframes === null) return;
        jumpToKeyframe(video, keyframes, action === "next-keyframe");
      } else if (action === "to-start" || action === "to-end") {
        step(video, action, () => movedTime(action, coreTime(video), span(video), rate()));
      } else if (action === "back-second" || action === "forward-second") {
        moveTo(video, movedTime(action, coreTime(video), span(video), rate()));
      }
    };
    // One move after another: each starts where the one before went.
    let moves = Promise.resolve();
    const queue = (move: () => Promise<void>) => {
      moves = moves.then(move).catch((e) => logToCore("keys", `A move failed: ${String(e)}`));
    };
    const path = () => latest.current.store.current.current.file.selectedPath;
    // To the frame a key names, by the file's own frame times; by the frame
    // rate where the core cannot read them.
    const step = (video: HTMLVideoElement, move: FrameMove, guess: () => number) =>
      queue(async () => {
        const file = path();
        const span = Number.isFinite(video.duration) ? video.duration : coreTime(video);
        const t =
          file !== null ? await latest.current.frames.moved(file, coreTime(video), move, span) : null;
        moveTo(video, t ?? guess());
      });
    const jumpToKeyframe = (video: HTMLVideoElement, keyframes: number[], next: boolean) =>
      queue(async () => {
        const file = path();
        const frames = latest.current.frames;
        // From the frame on screen: a seek lands halfway into a keyframe.
        const now = coreTime(video);
        const shown = (file !== null ? frames.frameTime(file, now) : null) ?? now;
        const k = next ? nextKeyframe(keyframes, shown) : previousKeyframe(keyframes, shown);
        if (k === null) return;
        const t = file !== null ? await frames.atKeyframe(file, k) : null;
        moveTo(video, t ?? k);
      });
    document.addEventListener("keydown", onKey, true);
    return () => {
      stopSelection();
      gone = true;
      unlisten.forEach((u) => u());
      document.removeEventListener("keydown", onKey, true);
    };
  }, []);
}
