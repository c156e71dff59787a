import { useRef } from "preact/hooks";
import { Channel, invoke, saveDialog } from "../bridge";
import { exactChoice } from "../exact";
import { inputExtension, inputFolder, numberText, proposedName } from "../format";
import { logToCore } from "../log";
import type { ViewStore } from "../state";
import { hasChoices, refusal } from "../tracks";
import type { TrimProgress } from "../types";

/** One trim: the save dialog, the call with its progress channel, cancel. */
export function useTrimRun({ current, update }: ViewStore) {
  const trimRun = useRef(0);

  const startTrim = async () => {
    const s = current.current;
    if (!s.selectedPath || !s.videoInfo || s.inPoint === null || s.outPoint === null)
      return;
    const ext = inputExtension(s.selectedPath);
    const outputPath = await saveDialog({
      defaultPath: proposedName(s.videoInfo.file_name, s.removeAudio),
      // The clip is proposed beside its video.
      folder: inputFolder(s.selectedPath),
      filters: [{ name: "Video", extensions: [ext] }],
    }).catch(() => null);
    if (outputPath === null || outputPath === undefined) {
      logToCore("trim", "Save dialog cancelled");
      return;
    }
    const { inPoint, outPoint, removeAudio, selectedPath } = s;
    const exactStart = exactChoice(s).on;
    // The chosen tracks go along only when the file offered a choice, so
    // that a plain file is trimmed exactly as before. A track the chosen
    // output cannot hold is left out and said so.
    let tracks: number[] | undefined;
    if (s.tracks !== null && hasChoices(s.tracks)) {
      const outExt = inputExtension(outputPath);
      tracks = s.ticked.filter((i) => {
        const t = s.tracks!.find((x) => x.index === i);
        const why = t ? refusal(t, outExt) : "no such track";
        if (why !== null) logToCore("trim", `Track ${i} left out: ${why}`);
        return why === null;
      });
      tracks.sort((a, b) => a - b);
      logToCore("trim", `Tracks: ${tracks.join(", ")}`);
      if (tracks.length === 0) {
        update({ errorMessage: `None of the ticked tracks can be saved as .${outExt}` });
        return;
      }
    }
    logToCore("trim", `Output: ${outputPath}`);
    logToCore(
      "trim",
      `Range: ${numberText(inPoint)}s - ${numberText(outPoint)}s (${(outPoint - inPoint).toFixed(2)}s)${
        exactStart ? ", exact start" : ""
      }`,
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
        ...(tracks !== undefined ? { tracks } : {}),
        ...(exactStart ? { exactStart } : {}),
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

  return { startTrim, cancel };
}
