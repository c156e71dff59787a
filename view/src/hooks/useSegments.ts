import { useEffect, useRef } from "preact/hooks";
import { editArgs } from "../tagEdits";
import { Channel, folderDialog, invoke, openDialog, openManyDialog, saveDialog } from "../bridge";
import { coreTime } from "../clock";
import type { Cut, CutAction } from "../cutList";
import { inputExtension, inputFolder } from "../format";
import { formats } from "../formats";
import { logToCore } from "../log";
import type { SavedCut } from "../model";
import { joinProblem, listExact } from "../segmentExport";
import type { ViewStore } from "../state";
import { chosenTracks } from "../tracks";
import type { TrimProgress, VideoInfo } from "../types";
import type { ArgsOf, WireCut } from "../commands";

/** An export as planned: its call, and what the queue shows of it. */
export interface PlannedExport {
  args: ArgsOf<"export_segments">;
  title: string;
  files: string[];
}

/** The list as the core reads it: a segment of another file than `own`
 * names its file. */
export const toWire = (cuts: Cut[], own: string | null): WireCut[] =>
  cuts.map((c) => ({
    startSecs: c.start,
    endSecs: c.end,
    label: c.label,
    ...(c.input !== own && c.input !== "" ? { inputPath: c.input } : {}),
  }));
const fromWire = (list: WireCut[]): SavedCut[] =>
  list.map((w) => ({
    start: w.startSecs,
    end: w.endSecs,
    label: w.label ?? "",
    ...(w.inputPath ? { input: w.inputPath } : {}),
  }));
/** Every segment is of the file in the player. */
const ofOneFile = (cuts: Cut[], own: string | null) => cuts.every((c) => c.input === own);

/** The segment list's edits, its files, its keeping per video, and its
 * export. */
export function useSegments(
  store: ViewStore,
  videoInfo: VideoInfo | null,
  open: (path?: string, keepList?: boolean) => Promise<void>,
) {
  const { current, dispatch, player } = store;
  const cuts = (action: CutAction) => dispatch({ type: "cuts", action });
  const selected = () => current.current.list.cuts.present.selected;

  // A list kept from an earlier visit of this file is offered back once
  // the probe has answered.
  const offered = useRef<number>(-1);
  useEffect(() => {
    const { selectedPath, selection } = current.current.file;
    if (videoInfo === null || selectedPath === null || offered.current === selection) return;
    offered.current = selection;
    invoke("recall_segments", { inputPath: selectedPath })
      .then((kept) => {
        if (kept) dispatch({ type: "restore offered", selection, cuts: fromWire(kept.segments) });
      })
      .catch(() => {});
  }, [videoInfo]);

  // Every change the user makes is kept for the file (a file just opened,
  // with its list still empty, forgets nothing).
  const list = current.current.list.cuts.present.cuts;
  const kept = useRef<{ selection: number; list: unknown }>({ selection: -1, list: null });
  useEffect(() => {
    const { selectedPath, selection } = current.current.file;
    if (selectedPath === null) return;
    if (kept.current.selection !== selection) {
      kept.current = { selection, list };
      return;
    }
    if (kept.current.list === list) return;
    kept.current.list = list;
    // A list of several files is kept as a project, not per file.
    if (!ofOneFile(list, selectedPath)) return;
    invoke("remember_segments", {
      inputPath: selectedPath,
      segments: toWire(list, selectedPath),
    }).catch(
      (e) => logToCore("segments", `Not kept: ${String(e)}`),
    );
  }, [list]);

  const split = () => {
    const id = selected();
    const video = player.current;
    if (id !== null && video !== null) cuts({ type: "split", id, at: coreTime(video) });
  };
  const move = (by: number) => {
    const s = current.current.list.cuts.present;
    const at = s.cuts.findIndex((c) => c.id === s.selected);
    if (at >= 0) cuts({ type: "move", id: s.selected!, to: at + by });
  };

  const importList = async () => {
    const duration = current.current.file.playerDuration;
    if (duration === null) return;
    const path = await openDialog({
      filters: [{ name: "Cut lists", extensions: ["csv", "txt", "json"] }],
    }).catch(() => null);
    if (!path) return;
    try {
      const read = await invoke("read_cut_list", {
        path,
        durationSecs: duration,
      });
      cuts({
        type: "replace",
        cuts: fromWire(read.segments),
        input: current.current.file.selectedPath ?? "",
      });
      logToCore("segments", `Imported ${read.segments.length} from ${path}`);
    } catch (e) {
      // The list as it was stays.
      dispatch({ type: "trim refused", why: `The list was not imported: ${String(e)}` });
    }
  };

  const exportList = async () => {
    const { file, list } = current.current;
    const { selectedPath, videoInfo } = file;
    if (!videoInfo || list.cuts.present.cuts.length === 0) return;
    const name = videoInfo.file_name.replace(/\.[^.]*$/, "");
    const path = await saveDialog({
      defaultPath: `${name}-segments.csv`,
      folder: selectedPath ? inputFolder(selectedPath) : undefined,
      filters: [
        { name: "CSV (start,end,label)", extensions: ["csv"] },
        { name: "Chapter lines", extensions: ["txt"] },
        { name: "JSON", extensions: ["json"] },
      ],
    }).catch(() => null);
    if (!path) return;
    try {
      await invoke("write_cut_list", {
        path,
        segments: toWire(list.cuts.present.cuts, selectedPath),
      });
      logToCore("segments", `List written to ${path}`);
    } catch (e) {
      dispatch({ type: "trim refused", why: `The list was not written: ${String(e)}` });
    }
  };

  /** The dialog and the checks: the export to make, or null. */
  const planExport = async (): Promise<PlannedExport | null> => {
    const s = current.current;
    const list = s.list.cuts.present.cuts;
    const { selectedPath, videoInfo } = s.file;
    if (!selectedPath || !videoInfo || list.length === 0) return null;
    const exact = listExact(s);
    const { segmentMode, removeAudio } = s.choices;
    const join = segmentMode === "join";
    if (join) {
      const why = joinProblem(s);
      if (why !== null) {
        dispatch({ type: "trim refused", why });
        return null;
      }
    }
    const ext = inputExtension(selectedPath);
    const name = videoInfo.file_name.replace(/\.[^.]*$/, "");
    const where = join
      ? await saveDialog({
          defaultPath: `${name}-joined.${ext}`,
          folder: inputFolder(selectedPath),
          filters: [{ name: "Video", extensions: [ext] }],
        }).catch(() => null)
      : await folderDialog({ folder: inputFolder(selectedPath) }).catch(() => null);
    if (!where) {
      logToCore("segments", "Export dialog cancelled");
      return null;
    }
    // The ticked tracks are the file's in the player; another file's
    // segments keep the streams FFmpeg would choose.
    const { tracks, left } = ofOneFile(list, selectedPath)
      ? chosenTracks(s.file.tracks, s.choices.ticked, join ? inputExtension(where) : ext)
      : { tracks: undefined, left: [] as string[] };
    left.forEach((why) => logToCore("segments", why));
    if (left.length > 0) {
      dispatch({ type: "trim refused", why: left.join("; ") });
      return null;
    }
    if (tracks !== undefined && tracks.length === 0) {
      dispatch({ type: "trim refused", why: "None of the ticked tracks can be saved" });
      return null;
    }
    // Without the exact frames a join snaps the ends to keyframes itself, as
    // the list says.
    const segments = toWire(list, selectedPath);
    logToCore(
      "segments",
      `Export of ${segments.length} ${join ? "joined into" : "into"} ${where}`,
    );
    const args: ArgsOf<"export_segments"> = {
      inputPath: selectedPath,
      segments,
      mode: segmentMode,
      ...(join ? { outputPath: where, chapters: true } : { outputFolder: where }),
      removeAudio,
      pictures: true,
      ...(tracks !== undefined ? { tracks } : {}),
      ...(exact ? { exactStart: true, exactEnd: true } : {}),
      // The edits name the tracks of the file in the player.
      ...(ofOneFile(list, selectedPath) ? editArgs(s.choices.edits, s.file.tracks) : {}),
    };
    const files = [...new Set(list.map((c) => c.input || selectedPath))];
    return {
      args,
      title: `${list.length} segment${list.length === 1 ? "" : "s"} ${join ? "joined" : "as files"}`,
      files,
    };
  };

  const exportSegments = async () => {
    const plan = await planExport();
    if (plan === null) return;
    const before = current.current.run.id;
    dispatch({ type: "trim started" });
    const run = current.current.run.id;
    if (run === before) return;
    const channel = new Channel<TrimProgress>((message) => {
      if (message.status === "error") logToCore("ERROR", `Export error: ${message.error}`);
      else if (message.status === "done")
        logToCore("segments", `Complete! Written: ${(message.outputs ?? []).join(", ")}`);
      dispatch({ type: "trim message", run, message });
    });
    let error: string | null = null;
    try {
      await invoke("export_segments", plan.args, channel);
    } catch (e) {
      error = String(e);
      logToCore("ERROR", `export_segments invoke failed: ${error}`);
    } finally {
      channel.close();
    }
    dispatch({ type: "trim answered", run, error });
  };

  /** A row of another file: its file goes into the player, with the row's
   * points. */
  const openCut = (cut: Cut) => {
    cuts({ type: "select", id: cut.id });
    void open(cut.input, true);
  };

  const saveProject = async () => {
    const { files, list, choices, file } = current.current;
    if (list.cuts.present.cuts.length === 0) return;
    const name = (file.videoInfo?.file_name ?? "segments").replace(/\.[^.]*$/, "");
    const path = await saveDialog({
      defaultPath: `${name}.snipwright`,
      folder: file.selectedPath ? inputFolder(file.selectedPath) : undefined,
      filters: [{ name: "Snipwright projects", extensions: ["snipwright"] }],
    }).catch(() => null);
    if (!path) return;
    try {
      await invoke("write_project", {
        path,
        files,
        segments: toWire(list.cuts.present.cuts, null),
        choices: {
          segmentMode: choices.segmentMode,
          cutAt: choices.cutAt,
          removeAudio: choices.removeAudio,
        },
      });
      logToCore("project", `Saved to ${path}`);
    } catch (e) {
      dispatch({ type: "trim refused", why: `The project was not saved: ${String(e)}` });
    }
  };

  const openProject = async () => {
    const path = await openDialog({
      multiple: false,
      filters: [{ name: "Snipwright projects", extensions: ["snipwright"] }],
    }).catch(() => null);
    if (!path) return;
    try {
      const read = await invoke("shell:open_project", { path });
      const first = read.files.find((f) => f.state !== "missing");
      if (first === undefined) {
        dispatch({ type: "trim refused", why: "None of the project's files is there" });
        return;
      }
      await open(first.path, false);
      dispatch({
        type: "project opened",
        files: read.files.map((f) => f.path),
        cuts: fromWire(read.segments),
        choices: read.choices,
      });
      const unsure = read.files.filter((f) => f.state !== "ok");
      if (unsure.length > 0)
        dispatch({
          type: "trim refused",
          why:
            unsure
              .map((f) => `${f.path} ${f.state === "missing" ? "is missing" : "has changed"}`)
              .join("; ") + ": their segments are kept until you delete them",
        });
      logToCore("project", `Opened ${path}`);
    } catch (e) {
      dispatch({ type: "trim refused", why: `The project was not opened: ${String(e)}` });
    }
  };

  /** More files beside the list's: the first into the player. */
  const addVideos = async (chosen?: string[]) => {
    const paths =
      chosen ??
      (await openManyDialog({ filters: [{ name: "Video", extensions: formats.video }] }).catch(
        () => [] as string[],
      ));
    if (paths.length === 0) return;
    for (const path of paths) dispatch({ type: "file added", path });
    await open(paths[0], true);
  };

  return {
    cuts,
    openCut,
    openFile: (path: string) => void open(path, true),
    addVideos,
    saveProject,
    openProject,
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
    planExport,
  };
}

export type SegmentActions = ReturnType<typeof useSegments>;
