import { useEffect, useRef, useState } from "preact/hooks";
import { folderDialog, invoke, openDialog } from "./bridge";
import type { ArgsOf, WireCut } from "./commands";
import { formatTimecode, inputFolder } from "./format";
import type { SegmentMode } from "./model";

const tool =
  "rounded-md bg-gray-100 hover:bg-gray-200 px-2 py-1 text-xs font-medium text-gray-700 disabled:opacity-50";

interface BatchFile {
  path: string;
  duration: number | null;
  error: string | null;
}

interface Props {
  /** The files picked, or null while the panel is closed. */
  paths: string[] | null;
  /** The segment list applied to every file. */
  segments: WireCut[];
  exact: boolean;
  removeAudio: boolean;
  onQueue: (args: ArgsOf<"export_batch">, title: string, files: string[]) => void;
  onClose: () => void;
}

const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

/** The same cut on many files: the files with their lengths, the list to
 * apply, where the files go; run as one job of the queue. */
export function BatchPanel(p: Props) {
  const [files, setFiles] = useState<BatchFile[]>([]);
  const [mode, setMode] = useState<SegmentMode>("separate");
  const [folder, setFolder] = useState<string | null>(null);
  // A cut list imported for the batch, in place of the page's list.
  const [imported, setImported] = useState<WireCut[] | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const known = useRef(new Set<string>());
  /** Files added to the table, each with its length as the probe tells it. */
  const addFiles = (paths: string[]) => {
    const fresh = paths.filter((path) => !known.current.has(path));
    fresh.forEach((path) => known.current.add(path));
    setFiles((fs) => [...fs, ...fresh.map((path) => ({ path, duration: null, error: null }))]);
    fresh.forEach((path) => {
      const set = (f: Partial<BatchFile>) =>
        setFiles((all) => all.map((old) => (old.path === path ? { ...old, ...f } : old)));
      invoke("probe_video", { filePath: path })
        .then((info) => set({ duration: info.duration_secs }))
        .catch((e) => set({ error: String(e) }));
    });
  };
  useEffect(() => {
    setFiles([]);
    known.current = new Set();
    setImported(null);
    setNote(null);
    if (p.paths !== null) addFiles(p.paths);
  }, [p.paths]);
  if (p.paths === null) return null;
  const segments = imported ?? p.segments;
  const addFolder = () =>
    void folderDialog({ folder: files[0] ? inputFolder(files[0].path) : undefined })
      .then((f) => (f ? invoke("list_videos", { folderPath: f }) : []))
      .then((paths) => {
        addFiles(paths);
        setNote(paths.length === 0 ? "That folder holds no video." : null);
      })
      .catch((e) => setNote(String(e)));
  const importList = () =>
    void openDialog({ filters: [{ name: "Cut lists", extensions: ["csv", "txt", "json"] }] })
      .then((path) => {
        if (!path) return;
        // Chapter lines run to the longest file's end; each input's own end
        // clips them.
        const longest = Math.max(1, ...files.map((f) => f.duration ?? 0));
        return invoke("read_cut_list", { path, durationSecs: longest }).then((read) => {
          setImported(read.segments);
          setNote(null);
        });
      })
      .catch((e) => setNote(`The list was not imported: ${String(e)}`));
  const ready = files.length > 0 && segments.length > 0 && folder !== null;
  return (
    <section
      class="flex flex-col gap-2 rounded-lg border border-blue-600 bg-white p-3 text-sm"
      data-testid="batch"
      aria-label="Batch"
    >
      <div class="flex items-center justify-between">
        <h2 class="font-semibold text-gray-800">The same cut on {files.length} files</h2>
        <button type="button" class={tool} onClick={p.onClose}>
          Close
        </button>
      </div>
      <table class="text-xs" data-testid="batch-files">
        <tbody>
          {files.map((f) => (
            <tr key={f.path}>
              <td class="truncate pr-2 text-gray-800" title={f.path}>
                {fileName(f.path)}
              </td>
              <td class="text-right font-mono text-gray-600">
                {f.error ?? (f.duration !== null ? formatTimecode(f.duration) : "…")}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div class="flex flex-wrap gap-1">
        <button type="button" class={tool} onClick={addFolder}>
          Add a folder…
        </button>
        <button type="button" class={tool} onClick={importList}>
          Import a cut list…
        </button>
      </div>
      {note !== null && (
        <span class="text-xs text-red-700" data-testid="batch-note">
          {note}
        </span>
      )}
      <span class="text-xs text-gray-600" data-testid="batch-list">
        {segments.length === 0
          ? "Make a segment list or import one: it is applied to every file."
          : `${imported ? "The imported list's" : "The list's"} ${segments.length} segment${segments.length === 1 ? "" : "s"} from each file; times past a file's end are clipped to it.`}
      </span>
      <div class="flex flex-wrap items-center gap-3 text-xs">
        {(
          [
            ["separate", "Each segment as its own file"],
            ["join", "Each file's segments joined"],
          ] as const
        ).map(([m, text]) => (
          <label key={m} class="flex items-center gap-1">
            <input type="radio" name="batch-mode" checked={mode === m} onChange={() => setMode(m)} />
            {text}
          </label>
        ))}
        <button
          type="button"
          class={tool}
          onClick={() =>
            void folderDialog({ folder: files[0] ? inputFolder(files[0].path) : undefined })
              .then((f) => f && setFolder(f))
              .catch(() => {})
          }
        >
          {folder === null ? "Choose the folder…" : folder}
        </button>
      </div>
      <button
        type="button"
        class="rounded-lg bg-blue-600 px-4 py-2 font-semibold text-white hover:bg-blue-700 disabled:opacity-50"
        disabled={!ready}
        onClick={() => {
          const paths = files.map((f) => f.path);
          p.onQueue(
            {
              inputPaths: paths,
              segments: segments.map(({ startSecs, endSecs, label }) => ({ startSecs, endSecs, label })),
              mode,
              outputFolder: folder!,
              removeAudio: p.removeAudio,
              pictures: true,
              ...(p.exact ? { exactStart: true, exactEnd: true } : {}),
            },
            `The same ${segments.length} segment${segments.length === 1 ? "" : "s"} from ${paths.length} files`,
            paths,
          );
          p.onClose();
        }}
      >
        Add to the queue
      </button>
    </section>
  );
}
