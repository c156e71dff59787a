// Playing the marked part (from the in point to the out point, once or
// round again) and saving the frame on screen as a picture.
import { invoke, saveDialog } from "./bridge";
import { coreTime, seekTo } from "./clock";
import { formatFrameTime, inputFolder } from "./format";
import { logToCore } from "./log";

let stop: (() => void) | null = null;

/** Ends a selection playing; the player goes on as it is. */
export function stopSelection() {
  stop?.();
  stop = null;
}

/** Plays from `inPoint` (the start without one) to `outPoint` (the end),
 * then stops, or starts again there when `loop`. A pause by hand ends it. */
export function playSelection(
  video: HTMLVideoElement,
  inPoint: number | null,
  outPoint: number | null,
  loop: boolean,
) {
  stopSelection();
  const from = inPoint ?? 0;
  const to = outPoint ?? (Number.isFinite(video.duration) ? video.duration : Infinity);
  if (!(to > from)) return;
  let frame = 0;
  const check = () => {
    if (coreTime(video) >= to) {
      if (!loop) {
        stopSelection();
        video.pause();
        return;
      }
      seekTo(video, from);
    }
    frame = requestAnimationFrame(check);
  };
  const paused = () => {
    if (coreTime(video) < to) stopSelection();
  };
  stop = () => {
    cancelAnimationFrame(frame);
    video.removeEventListener("pause", paused);
  };
  seekTo(video, from);
  void video.play().then(
    () => {
      video.addEventListener("pause", paused);
      frame = requestAnimationFrame(check);
    },
    () => stopSelection(),
  );
}

/** The frame shown at `t` saved as a picture, beside the video unless the
 * user picks another place; false when none was saved. */
export async function captureFrame(path: string, t: number): Promise<boolean> {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const stem = name.includes(".") ? name.slice(0, name.lastIndexOf(".")) : name;
  const at = formatFrameTime(t).replace(/:/g, "-");
  try {
    const where = await saveDialog({
      defaultPath: `${stem}-${at}.png`,
      folder: inputFolder(path),
      filters: [{ name: "Picture", extensions: ["png", "jpg", "jpeg"] }],
    });
    if (where === null) return false;
    await invoke("capture_frame", { filePath: path, timeSecs: t, outputPath: where });
    logToCore("capture", `saved the frame at ${formatFrameTime(t)} as ${where}`);
    return true;
  } catch (e) {
    logToCore("ERROR", `capture_frame failed: ${String(e)}`);
    return false;
  }
}
