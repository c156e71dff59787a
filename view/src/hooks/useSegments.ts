import { useEffect, useRef } from "preact/hooks";
import { Channel, folderDialog, invoke, openDialog, saveDialog } from "../bridge";
import { coreTime } from "../clock";
import type { CutAction } from "../cutList";
import { inputExtension, inputFolder } from "../format";
import { logToCore } from "../log";
import type { SavedCut } from "../model";
import { joinProblem, listExact } from "../segmentExport";
import type { ViewStore } from "../state";
import { chosenTracks } from "../tracks";
import type { TrimProgress, VideoInfo } from "../types";
import type { WireCut } from "../commands";

const toWire = (cuts: { start: number; end: number; label: string }[]): WireCut[] =>
  cuts.map((c) => ({ startSecs: c.start, endSecs: c.end, label: c.label }));
const fromWire = (list: WireCut[]): SavedCut[] =>
  list.map((w) => ({ start: w.startSecs, end: w.endSecs, label: w.label ?? "" }));

/** The segment list's edits, its files, its keeping per video, and its
 * export. */
export function useSegments(store: ViewStore, videoInfo: VideoInfo | null) {
  const { current, dispatch, player } = store;
  const cuts = (action: CutAction) => dispatch({ type: "cuts", action });
  const selected = () => current.current.cuts.present.selected;

  // A list kept from an earlier visit of this file is offered back once
  // the probe has answered.
  const offered = useRef<number>(-1);
  useEffect(() => {
    const s = current.current;
    if (videoInfo === null || s.selectedPath === null || offered.current === s.selection)
      return;
    offered.current = s.selection;
    const selection = s.selection;
    invoke("recall_segments", { inputPath: s.selectedPath })
      .then((kept) => {
        if (kept) dispatch({ type: "restore offered", selection, cuts: fromWire(kept.segments) });
      })
      .catch(() => {});
  }, [videoInfo]);

  // Every change the user makes is kept for the file (a file just opened,
  // with its list still empty, forgets nothing).
  const list = current.current.cuts.present.cuts;
  const kept = useRef<{ selection: number; list: unknown }>({ selection: -1, list: null });
  useEffect(() => {
    const s = current.current;
    if (s.selectedPath === null) return;
    if (kept.current.selection !== s.selection) {
      kept.current = { selection: s.selection, list };
      return;
    }
    if (kept.current.list === list) return;
    kept.current.list = list;
    invoke("remember_segments", { inputPath: s.selectedPath, segments: toWire(list) }).catch(
      (e) => logToCore("segments", `Not kept: ${String(e)}`),
    );
  }, [list]);

  const split = () => {
    const id = selected();
    const video = player.current;
    if (id !== null && video !== null) cuts({ type: "split", id, at: coreTime(video) });
  };
  const move = (by: number) => {
    const s = current.current.cuts.present;
    const at = s.cuts.findIndex((c) => c.id === s.selected);
    if (at >= 0) cuts({ type: "move", id: s.selected!, to: at + by });
  };

  const importList = async () => {
    const s = current.current;
    if (s.playerDuration === null) return;
    const path = await openDialog({
      filters: [{ name: "Cut lists", extensions: ["csv", "txt", "json"] }],
    }).catch(() => null);
    if (!path) return;
    try {
      const read = await invoke("read_cut_list", {
        path,
        durationSecs: s.playerDuration,
      });
      cuts({ type: "replace", cuts: fromWire(read.segments) });
      logToCore("segments", `Imported ${read.segments.length} from ${path}`);
    } catch (e) {
      // The list as it was stays.
      dispatch({ type: "trim refused", why: `The list was not imported: ${String(e)}` });
    }
  };

  const exportList = async () => {
    const s = current.current;
    if (!s.videoInfo || s.cuts.present.cuts.length === 0) return;
    const name = s.videoInfo.file_name.replace(/\.[^.]*$/, "");
    const path = await saveDialog({
      defaultPath: `${name}-segments.csv`,
      folder: s.selectedPath ? inputFolder(s.selectedPath) : undefined,
      filters: [
        { name: "CSV (start,end,label)", extensions: ["csv"] },
        { name: "Chapter lines", extensions: ["txt"] },
        { name: "JSON", extensions: ["json"] },
      ],
    }).catch(() => null);
    if (!path) return;
    try {
      await invoke("write_cut_list", { path, segments: toWire(s.cuts.present.cuts) });
      logToCore("segments", `List written to ${path}`);
    } catch (e) {
      dispatch({ type: "trim refused", why: `The list was not written: ${String(e)}` });
    }
  };

  const exportSegments = async () => {
    const s = current.current;
    const list = s.cuts.present.cuts;
    if (!s.selectedPath || !s.videoInfo || list.length === 0) return;
    const exact = listExact(s);
    const join = s.segmentMode === "join";
    if (join) {
      const why = joinProblem(s);
      if (why !== null) {
        dispatch({ type: "trim refused", why });
        return;
      }
    }
    const ext = inputExtension(s.selectedPath);
    const name = s.videoInfo.file_name.replace(/\.[^.]*$/, "");
    const where = join
      ? await saveDialog({
          defaultPath: `${name}-joined.${ext}`,
          folder: inputFolder(s.selectedPath),
          filters: [{ name: "Video", extensions: [ext] }],
        }).catch(() => null)
      : await folderDialog({ folder: inputFolder(s.selectedPath) }).catch(() => null);
    if (!where) {
      logToCore("segments", "Export dialog cancelled");
      return;
    }
    const { tracks, left } = chosenTracks(
      s.tracks,
      s.ticked,
      join ? inputExtension(where) : ext,
    );
    left.forEach((why) => logToCore("segments", why));
    if (left.length > 0) {
      dispatch({ type: "trim refused", why: left.join("; ") });
      return;
    }
    if (tracks !== undefined && tracks.length === 0) {
      dispatch({ type: "trim refused", why: "None of the ticked tracks can be saved" });
      return;
    }
    // Without the exact frames a join snaps the ends to keyframes itself, as
    // the list says.
    const segments = toWire(list);
    logToCore(
      "segments",
      `Export of ${segments.length} ${join ? "joined into" : "into"} ${where}`,
    );
    const before = current.current.trimRun;
    dispatch({ type: "trim started" });
    const run = current.current.trimRun;
    if (run === before) return;
    const channel = new Channel<TrimProgress>((message) => {
      if (message.status === "error") logToCore("ERROR", `Export error: ${message.error}`);
      else if (message.status === "done")
        logToCore("segments", `Complete! Written: ${(message.outputs ?? []).join(", ")}`);
      dispatch({ type: "trim message", run, message });
    });
    let error: string | null = null;
    try {
      await invoke(
        "export_segments",
        {
          inputPath: s.selectedPath,
          segments,
          mode: s.segmentMode,
          ...(join ? { outputPath: where, chapters: true } : { outputFolder: where }),
          removeAudio: s.removeAudio,
          pictures: true,
          ...(tracks !== undefined ? { tracks } : {}),
          ...(exact ? { exactStart: true, exactEnd: true } : {}),
        },
        channel,
      );
    } catch (e) {
      error = String(e);
      logToCore("ERROR", `export_segments invoke failed: ${error}`);
    } finally {
      channel.close();
    }
    dispatch({ type: "trim answered", run, error });
  };

  return {
    cuts,
    add: () => dispatch({ type: "segment added" }),
    remove: () => {
      const id = selected();
      if (id !== null) cuts({ type: "delete", id });
    },
    up: () => move(-1),
    down: () => move(1),
    split,
    undo: () => cuts({ type: "undo" }),
    redo: () => cuts({ type: "redo" }),
    importList,
    exportList,
    exportSegments,
  };
}

export type SegmentActions = ReturnType<typeof useSegments>;
