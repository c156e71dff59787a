import { useEffect, useRef, useState } from "preact/hooks";
import {
  Channel,
  invoke,
  listen,
  mediaUrl,
  openDialog,
  openUrl,
  saveDialog,
} from "./bridge";
import {
  inputExtension,
  numberText,
  propertiesLine,
  proposedName,
  tipUrl,
  trimLabel,
} from "./format";
import { Footer, HelpPanel, HelpToggle } from "./Help";
import { RefreshIcon, UploadIcon } from "./icons";
import { logToCore } from "./log";
import { PointCard } from "./PointCard";
import { ProgressView } from "./ProgressView";
import type { Flash, TrimProgress, VideoInfo } from "./types";

export interface ViewState {
  selectedPath: string | null;
  videoInfo: VideoInfo | null;
  videoUrl: string | null;
  probing: boolean;
  inPoint: number | null;
  outPoint: number | null;
  playerDuration: number | null;
  removeAudio: boolean;
  isTrimming: boolean;
  trimProgress: TrimProgress | null;
  errorMessage: string | null;
  inFlash: Flash;
  outFlash: Flash;
  helpOpen: boolean;
}

const initialState: ViewState = {
  selectedPath: null,
  videoInfo: null,
  videoUrl: null,
  probing: false,
  inPoint: null,
  outPoint: null,
  playerDuration: null,
  removeAudio: false,
  isTrimming: false,
  trimProgress: null,
  errorMessage: null,
  inFlash: null,
  outFlash: null,
  helpOpen: false,
};

const VIDEO_FILTER = {
  name: "Video",
  extensions: ["mp4", "mkv", "mov", "avi", "webm", "ts", "mts", "m2ts", "flv"],
};

const WEBSITE_HOST = import.meta.env.VITE_WEBSITE_HOST ?? "snipwright.example";

const durationKnown = (d: number | null) =>
  d !== null && d !== 0 && !Number.isNaN(d);

export function TrimView() {
  const [state, setState] = useState<ViewState>(initialState);
  // The latest state, for handlers that outlive a render (keys, timers,
  // answers that come back later).
  const current = useRef(state);
  current.current = state;
  const update = (patch: Partial<ViewState>) => {
    current.current = { ...current.current, ...patch };
    setState(current.current);
  };
  const player = useRef<HTMLVideoElement | null>(null);
  // Each selection gets a number; an answer for an older one is dropped.
  const selection = useRef(0);
  const trimRun = useRef(0);

  const selectVideo = async () => {
    logToCore("dialog", "Opening file picker...");
    let path: string | null;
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
    logToCore("dialog", `Selected: ${path} (type: ${typeof path})`);
    const id = ++selection.current;
    update({
      selectedPath: path,
      videoInfo: null,
      videoUrl: null,
      inPoint: null,
      outPoint: null,
      playerDuration: null,
      trimProgress: null,
      errorMessage: null,
      probing: true,
    });
    logToCore("probe", `Invoking probe_video for: ${path}`);
    try {
      const info = await invoke<VideoInfo>("probe_video", { filePath: path });
      logToCore("probe", info);
      if (id !== selection.current) return;
      update({ videoInfo: info });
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
  const selectRef = useRef(selectVideo);
  selectRef.current = selectVideo;

  const flashPoint = (point: "in" | "out", kind: Flash) => {
    const field = point === "in" ? "inFlash" : "outFlash";
    update({ [field]: kind });
    // Earlier timers are not cancelled: each clears one second after its
    // own flash.
    setTimeout(() => update({ [field]: null }), 1000);
  };

  const ready = () => {
    const s = current.current;
    return player.current !== null && durationKnown(s.playerDuration);
  };

  const setInFromVideo = () => {
    if (!ready()) return;
    const t = player.current!.currentTime;
    const { outPoint } = current.current;
    if (outPoint !== null && t >= outPoint) {
      flashPoint("in", "error");
    } else {
      update({ inPoint: t });
      flashPoint("in", "success");
    }
  };

  const setOutFromVideo = () => {
    if (!ready()) return;
    const t = player.current!.currentTime;
    const { inPoint } = current.current;
    if (inPoint !== null && t <= inPoint) {
      flashPoint("out", "error");
    } else {
      update({ outPoint: t });
      flashPoint("out", "success");
    }
  };
  const setters = useRef({ setInFromVideo, setOutFromVideo });
  setters.current = { setInFromVideo, setOutFromVideo };

  useEffect(() => {
    invoke<string>("get_log_path")
      .then((path) => logToCore("init", `Log file: ${path}`))
      .catch(() => {});
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen("menu-open", () => void selectRef.current()).then((u) => {
      if (gone) u();
      else unlisten = u;
    });
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as Element | null;
      if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA"))
        return;
      const key = e.key.toLowerCase();
      if (key === "i") {
        e.preventDefault();
        setters.current.setInFromVideo();
      } else if (key === "o") {
        e.preventDefault();
        setters.current.setOutFromVideo();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      gone = true;
      unlisten?.();
      document.removeEventListener("keydown", onKey, true);
    };
  }, []);

  const releaseFocus = () => {
    setTimeout(() => {
      const el = player.current;
      const active = document.activeElement;
      if (el && active && (active === el || el.contains(active))) {
        (active as HTMLElement).blur();
      }
    }, 150);
  };

  const onMetadata = () => {
    const el = player.current;
    if (!el) return;
    logToCore("video", "loadedmetadata fired");
    let d = el.duration;
    logToCore("video", `Duration: ${numberText(d)}s, readyState: ${el.readyState}`);
    // A stream the player cannot measure reports Infinity; the probe knows.
    if (d === Infinity && current.current.videoInfo) {
      d = current.current.videoInfo.duration_secs;
    }
    update({ playerDuration: d, inPoint: 0, outPoint: d });
  };

  const onPlayerError = () => {
    const err = player.current?.error;
    if (err) {
      logToCore(
        "ERROR",
        `Video element error: code=${err.code}, message="${err.message}"`,
      );
    } else {
      logToCore("ERROR", "Video element error (no details)");
    }
  };

  const startTrim = async () => {
    const s = current.current;
    if (!s.selectedPath || !s.videoInfo || s.inPoint === null || s.outPoint === null)
      return;
    const ext = inputExtension(s.selectedPath);
    const outputPath = await saveDialog({
      defaultPath: proposedName(s.videoInfo.file_name, s.removeAudio),
      filters: [{ name: "Video", extensions: [ext] }],
    }).catch(() => null);
    if (outputPath === null || outputPath === undefined) {
      logToCore("trim", "Save dialog cancelled");
      return;
    }
    const { inPoint, outPoint, removeAudio, selectedPath } = s;
    logToCore("trim", `Output: ${outputPath}`);
    logToCore(
      "trim",
      `Range: ${numberText(inPoint)}s - ${numberText(outPoint)}s (${(outPoint - inPoint).toFixed(2)}s)`,
    );
    const run = ++trimRun.current;
    let ended = false;
    update({
      isTrimming: true,
      errorMessage: null,
      trimProgress: {
        status: "trimming",
        progress: 0,
        speed: "",
        out_time_secs: 0,
        error: null,
        output_path: null,
      },
    });
    const channel = new Channel<TrimProgress>((m) => {
      update({ trimProgress: m });
      if (m.status === "error") {
        ended = true;
        logToCore("ERROR", `Trim error: ${m.error}`);
        update({ errorMessage: m.error, isTrimming: false });
      } else if (m.status === "done") {
        ended = true;
        logToCore("trim", `Complete! Saved to: ${m.output_path}`);
        update({ isTrimming: false });
      }
    });
    try {
      await invoke("trim_video", {
        inputPath: selectedPath,
        outputPath,
        startSecs: inPoint,
        endSecs: outPoint,
        removeAudio,
        channel,
      });
      // FFmpeg ended with code 0 without a closing message: the clip was
      // written, so the run ends as done.
      if (!ended && run === trimRun.current) {
        const last = current.current.trimProgress;
        logToCore("trim", `Complete! Saved to: ${outputPath}`);
        update({
          isTrimming: false,
          trimProgress: {
            status: "done",
            progress: 1,
            speed: last?.speed ?? "",
            out_time_secs: last?.out_time_secs ?? 0,
            error: null,
            output_path: outputPath,
          },
        });
      }
    } catch (e) {
      const error = String(e);
      logToCore("ERROR", `trim_video invoke failed: ${error}`);
      update({
        errorMessage: `Trim failed: ${error}`,
        isTrimming: false,
        trimProgress: null,
      });
    } finally {
      channel.close();
    }
  };

  const cancel = () => {
    invoke("cancel_trim").catch(() => {});
  };

  const s = state;
  const clipLength =
    s.inPoint !== null && s.outPoint !== null ? s.outPoint - s.inPoint : null;
  const showTrim = s.videoUrl !== null && durationKnown(s.playerDuration);
  const done =
    s.trimProgress?.status === "done" && !!s.trimProgress.output_path;

  return (
    <div class="max-w-2xl mx-auto flex flex-col gap-4">
      {s.videoUrl !== null ? (
        <div class="flex flex-col gap-2">
          <div class="relative">
            <video
              key={s.videoUrl}
              ref={player}
              src={s.videoUrl}
              controls
              class="w-full rounded-lg"
              onLoadedMetadata={onMetadata}
              onError={onPlayerError}
              onCanPlay={() => logToCore("video", "canplay fired")}
              onStalled={() => logToCore("video", "stalled")}
              onSuspend={() => logToCore("video", "suspend")}
              onWaiting={() => logToCore("video", "waiting")}
              onPlay={releaseFocus}
              onPause={releaseFocus}
              onSeeked={releaseFocus}
              onMouseUp={releaseFocus}
            />
            <button
              type="button"
              class="absolute top-2 right-2 flex items-center gap-1.5 rounded-full bg-white/90 hover:bg-white text-xs font-medium text-gray-700 py-1.5 px-3 border border-gray-200 shadow-sm transition-colors"
              onClick={() => void selectVideo()}
            >
              <RefreshIcon class="w-3.5 h-3.5" />
              Change video
            </button>
          </div>
          {s.videoInfo && (
            <p class="text-xs text-gray-500 text-center">
              {propertiesLine(s.videoInfo)}
            </p>
          )}
        </div>
      ) : (
        <button
          type="button"
          class="w-full border-2 border-dashed border-gray-300 rounded-lg p-8 text-center cursor-pointer hover:border-gray-400 hover:bg-gray-50 transition-all disabled:opacity-50 disabled:cursor-not-allowed"
          disabled={s.isTrimming}
          onClick={() => void selectVideo()}
        >
          {s.probing ? (
            <span class="text-gray-600">Reading video info...</span>
          ) : (
            <div class="flex flex-col items-center">
              <UploadIcon class="w-10 h-10 text-gray-400 mb-2" />
              <span class="font-medium text-blue-600">Select Video File</span>
              <span class="text-sm text-gray-500 mt-1">
                MP4, MKV, MOV, AVI, WebM — any size
              </span>
            </div>
          )}
        </button>
      )}

      {s.errorMessage !== null && (
        <div
          class="bg-red-50 border border-red-200 rounded-lg p-3 text-sm text-red-700"
          data-testid="error"
        >
          {s.errorMessage}
        </div>
      )}

      {showTrim &&
        (s.helpOpen ? (
          <HelpPanel onClose={() => update({ helpOpen: false })} />
        ) : (
          <HelpToggle onOpen={() => update({ helpOpen: true })} />
        ))}

      {showTrim && (
        <div class="flex flex-col gap-3" data-testid="trim-section">
          <div class="grid grid-cols-2 gap-4">
            {(["in", "out"] as const).map((point) => {
              const value = point === "in" ? s.inPoint : s.outPoint;
              return (
                <PointCard
                  key={point}
                  label={point === "in" ? "In Point" : "Out Point"}
                  value={value}
                  flash={point === "in" ? s.inFlash : s.outFlash}
                  setLabel={`Set from video (${point === "in" ? "I" : "O"})`}
                  onGo={() => {
                    if (player.current && value !== null)
                      player.current.currentTime = value;
                  }}
                  onClear={() =>
                    update(point === "in" ? { inPoint: null } : { outPoint: null })
                  }
                  onSet={point === "in" ? setInFromVideo : setOutFromVideo}
                />
              );
            })}
          </div>
          <div class="text-center text-sm text-gray-600" data-testid="clip-line">
            {clipLength !== null && clipLength > 0 ? (
              <>
                Clip duration: {clipLength.toFixed(2)}s
                <span class="text-gray-400 ml-2">
                  (of {(s.playerDuration ?? 0).toFixed(1)}s total)
                </span>
              </>
            ) : (
              <span class="text-gray-400">Press I and O to set trim points</span>
            )}
          </div>
          <label class="flex items-center gap-2 text-sm text-gray-700 cursor-pointer">
            <input
              type="checkbox"
              class="w-4 h-4 accent-blue-600 rounded-sm border-gray-300 focus:ring-blue-500"
              checked={s.removeAudio}
              disabled={s.isTrimming}
              onChange={(e) =>
                update({ removeAudio: (e.target as HTMLInputElement).checked })
              }
            />
            Remove audio
          </label>
          {s.trimProgress && <ProgressView progress={s.trimProgress} />}
          <div class="flex gap-2">
            <button
              type="button"
              class="flex-1 bg-blue-600 hover:bg-blue-700 text-white font-semibold py-3 px-4 rounded-lg transition-colors disabled:opacity-50 disabled:cursor-not-allowed"
              disabled={s.isTrimming || clipLength === null || !(clipLength > 0)}
              onClick={() => void startTrim()}
            >
              {trimLabel(s.isTrimming, clipLength)}
            </button>
            {s.isTrimming && (
              <button
                type="button"
                class="font-medium text-red-700 bg-red-100 hover:bg-red-200 py-3 px-4 rounded-lg transition-colors"
                onClick={cancel}
              >
                Cancel
              </button>
            )}
          </div>
          {done && (
            <div
              class="bg-green-50 border border-green-200 rounded-lg p-3 text-sm text-green-700 text-center"
              data-testid="done"
            >
              <p class="font-medium">Trim complete!</p>
              <p class="text-xs mt-1 break-all">
                Saved to: {s.trimProgress!.output_path}
              </p>
              <p class="text-xs text-gray-400 mt-2">
                Built and maintained by one developer. If this saved you time,{" "}
                <button
                  type="button"
                  class="text-orange-500 hover:text-orange-600 font-medium underline underline-offset-2"
                  onClick={() => void openUrl(tipUrl(WEBSITE_HOST)).catch(() => {})}
                >
                  leave a tip
                </button>{" "}
                — it keeps this tool free for everyone.
              </p>
            </div>
          )}
        </div>
      )}

      <Footer />
    </div>
  );
}
