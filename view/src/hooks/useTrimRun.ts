import { Channel, invoke, saveDialog } from "../bridge";
import { editArgs } from "../tagEdits";
import type { ArgsOf } from "../commands";
import { exactChoice } from "../exact";
import { formatTimecode, inputExtension, inputFolder, numberText, proposedName } from "../format";
import { logToCore } from "../log";
import { running } from "../model";
import type { ViewStore } from "../state";
import { chosenTracks } from "../tracks";
import type { TrimProgress } from "../types";

/** A trim as planned: its call, and what the queue shows of it. */
export interface PlannedTrim {
  args: ArgsOf<"trim_video">;
  title: string;
  files: string[];
}

/** One trim: the save dialog, the call with its progress channel, cancel. */
export function useTrimRun({ current, dispatch }: ViewStore) {
  /** The save dialog and the checks: the call to make, or null. */
  const planTrim = async (): Promise<PlannedTrim | null> => {
    const s = current.current;
    const { selectedPath, videoInfo } = s.file;
    const { inPoint, outPoint } = s.marks;
    const { removeAudio } = s.choices;
    if (!selectedPath || !videoInfo || inPoint === null || outPoint === null) return null;
    const ext = inputExtension(selectedPath);
    const outputPath = await saveDialog({
      defaultPath: proposedName(videoInfo.file_name, removeAudio),
      // The clip is proposed beside its video.
      folder: inputFolder(selectedPath),
      filters: [{ name: "Video", extensions: [ext] }],
    }).catch(() => null);
    if (outputPath === null || outputPath === undefined) {
      logToCore("trim", "Save dialog cancelled");
      return null;
    }
    const exact = exactChoice(s);
    // A ticked track the chosen output cannot hold refuses the trim, with
    // the reason: the clip would silently lack it.
    const { tracks, left } = chosenTracks(s.file.tracks, s.choices.ticked, inputExtension(outputPath));
    left.forEach((why) => logToCore("trim", why));
    if (left.length > 0) {
      dispatch({ type: "trim refused", why: left.join("; ") });
      return null;
    }
    if (tracks !== undefined) {
      logToCore("trim", `Tracks: ${tracks.join(", ")}`);
      if (tracks.length === 0) {
        dispatch({
          type: "trim refused",
          why: `None of the ticked tracks can be saved as .${inputExtension(outputPath)}`,
        });
        return null;
      }
    }
    logToCore("trim", `Output: ${outputPath}`);
    logToCore(
      "trim",
      `Range: ${numberText(inPoint)}s - ${numberText(outPoint)}s (${(outPoint - inPoint).toFixed(2)}s)${
        exact.on ? ", exact frames" : ""
      }`,
    );
    const args: ArgsOf<"trim_video"> = {
      inputPath: selectedPath,
      outputPath,
      startSecs: inPoint,
      endSecs: outPoint,
      removeAudio,
      // The done box shows the clip's first and last pictures.
      pictures: true,
      ...(tracks !== undefined ? { tracks } : {}),
      ...(exact.startExact ? { exactStart: true } : {}),
      ...(exact.on ? { exactEnd: true } : {}),
      ...editArgs(s.choices.edits, s.file.tracks),
    };
    return {
      args,
      title: `${videoInfo.file_name} ${formatTimecode(inPoint)} – ${formatTimecode(outPoint)}`,
      files: [selectedPath],
    };
  };

  const startTrim = async () => {
    const plan = await planTrim();
    if (plan === null) return;
    const before = current.current.run.id;
    dispatch({ type: "trim started" });
    const run = current.current.run.id;
    if (run === before) return; // one is running already
    const channel = new Channel<TrimProgress>((message) => {
      if (message.status === "error") logToCore("ERROR", `Trim error: ${message.error}`);
      else if (message.status === "done")
        logToCore("trim", `Complete! Saved to: ${message.output_path}`);
      dispatch({ type: "trim message", run, message });
    });
    let error: string | null = null;
    try {
      await invoke("trim_video", plan.args, channel);
      // The core ends every run with "done" or "error".
      if (running(current.current.run) && run === current.current.run.id)
        logToCore("ERROR", "trim_video answered without a final message");
    } catch (e) {
      error = String(e);
      logToCore("ERROR", `trim_video invoke failed: ${error}`);
    } finally {
      channel.close();
    }
    dispatch({ type: "trim answered", run, error });
  };

  const cancel = () => {
    invoke("cancel_trim").catch(() => {});
  };

  return { planTrim, startTrim, cancel };
}
