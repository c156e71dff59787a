import { useRef } from "preact/hooks";
import { Channel, invoke, mediaUrl, openDialog } from "../bridge";
import { inputExtension } from "../format";
import { logToCore } from "../log";
import { durationKnown } from "../points";
import type { ViewStore } from "../state";
import { defaultTicks } from "../tracks";
import type { KeyframeMessage, Track, VideoInfo } from "../types";

// The shell takes dropped files with the same extensions.
export const VIDEO_FILTER = {
  name: "Video",
  extensions: ["mp4", "mkv", "mov", "avi", "webm", "ts", "mts", "m2ts", "flv"],
};

/** Picking a video: the open dialog, the probe and the player's URL. */
export function useVideoSelection({ current, update }: ViewStore) {
  // Each selection gets a number; an answer for an older one is dropped.
  const selection = useRef(0);

  // The tracks and the keyframes come after the probe, each on its own:
  // the page works without them.
  const readStreams = (path: string, id: number) => {
    invoke<Track[] | null>("probe_tracks", { filePath: path })
      .then((tracks) => {
        if (id !== selection.current || !Array.isArray(tracks)) return;
        logToCore("tracks", `${tracks.length} tracks`);
        const { removeAudio } = current.current;
        update({ tracks, ticked: defaultTicks(tracks, inputExtension(path), removeAudio) });
      })
      .catch((e) => logToCore("tracks", `probe_tracks failed: ${String(e)}`));
    const channel = new Channel<KeyframeMessage>((m) => {
      if (id !== selection.current) return;
      if (m.status === "reading") update({ keyframeProgress: m.progress });
      else logToCore("keyframes", m.error);
    });
    invoke<number[] | null>("probe_keyframes", { filePath: path, channel })
      .then((keyframes) => {
        if (id !== selection.current || !Array.isArray(keyframes)) return;
        logToCore("keyframes", `${keyframes.length} keyframes`);
        update({ keyframes, keyframeProgress: null });
      })
      .catch((e) => {
        logToCore("keyframes", `probe_keyframes failed: ${String(e)}`);
        if (id === selection.current) update({ keyframeProgress: null });
      })
      .finally(() => channel.close());
  };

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
      keyframes: null,
      keyframeProgress: null,
      tracks: null,
      ticked: [],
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
      readStreams(path, id);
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
