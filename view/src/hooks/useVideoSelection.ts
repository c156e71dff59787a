import { useRef } from "preact/hooks";
import { invoke, mediaUrl, openDialog } from "../bridge";
import { logToCore } from "../log";
import { durationKnown } from "../points";
import type { ViewStore } from "../state";
import type { VideoInfo } from "../types";

// The shell takes dropped files with the same extensions.
export const VIDEO_FILTER = {
  name: "Video",
  extensions: ["mp4", "mkv", "mov", "avi", "webm", "ts", "mts", "m2ts", "flv"],
};

/** Picking a video: the open dialog, the probe and the player's URL. */
export function useVideoSelection({ current, update }: ViewStore) {
  // Each selection gets a number; an answer for an older one is dropped.
  const selection = useRef(0);

  /** Opens the open dialog's choice, or a file dropped on the window. */
  return async function selectVideo(dropped?: string) {
    const source = dropped === undefined ? "dialog" : "drop";
    // The running trim's progress must never show under another video.
    if (current.current.isTrimming) {
      logToCore(source, "Not opened: a trim is running");
      return;
    }
    let path: string | null;
    if (dropped !== undefined) {
      path = dropped;
    } else {
      logToCore("dialog", "Opening file picker...");
      try {
        path = await openDialog({ multiple: false, filters: [VIDEO_FILTER] });
      } catch (e) {
        logToCore("ERROR", `open dialog failed: ${String(e)}`);
        return;
      }
      if (path === null || path === undefined) {
        logToCore("dialog", "Cancelled");
        return;
      }
    }
    logToCore(source, `Selected: ${path} (type: ${typeof path})`);
    const id = ++selection.current;
    update({
      selectedPath: path,
      videoInfo: null,
      videoUrl: null,
      inPoint: null,
      outPoint: null,
      playerDuration: null,
      playerError: null,
      trimProgress: null,
      errorMessage: null,
      probing: true,
    });
    logToCore("probe", `Invoking probe_video for: ${path}`);
    try {
      const info = await invoke<VideoInfo>("probe_video", { filePath: path });
      logToCore("probe", info);
      if (id !== selection.current) return;
      // The probe answers long before the player has read the file's
      // head, and it also knows files the player cannot decode: the cards
      // start from its duration.
      const known =
        durationKnown(info.duration_secs) && Number.isFinite(info.duration_secs);
      update(
        known
          ? {
              videoInfo: info,
              playerDuration: info.duration_secs,
              inPoint: 0,
              outPoint: info.duration_secs,
            }
          : { videoInfo: info },
      );
      const url = await mediaUrl(path);
      logToCore("videoSrc", `mediaUrl result: ${url}`);
      try {
        const r = await fetch(url, { method: "HEAD" });
        logToCore(
          "asset-fetch",
          `status=${r.status}, ok=${r.ok}, type=${r.headers.get("content-type")}, length=${r.headers.get("content-length")}`,
        );
      } catch (e) {
        logToCore("asset-fetch", `FAILED: ${String(e)}`);
      }
      if (id !== selection.current) return;
      update({ videoUrl: url });
    } catch (e) {
      const error = String(e);
      logToCore("ERROR", `probe_video failed: ${error}`);
      if (id !== selection.current) return;
      update({ errorMessage: `Failed to read video: ${error}` });
    } finally {
      if (id === selection.current) update({ probing: false });
    }
  };
}
