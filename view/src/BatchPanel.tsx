import { useEffect, useState } from "preact/hooks";
import { folderDialog, invoke } from "./bridge";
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
  useEffect(() => {
    // Each file's length, as the probe tells it.
    const paths = p.paths ?? [];
    setFiles(paths.map((path) => ({ path, duration: null, error: null })));
    const set = (i: number, f: Partial<BatchFile>) =>
      setFiles((fs) => fs.map((old, k) => (k === i ? { ...old, ...f } : old)));
    paths.forEach((path, i) => {
      invoke("probe_video", { filePath: path })
        .then((info) => set(i, { duration: info.duration_secs }))
        .catch((e) => set(i, { error: String(e) }));
    });
  }, [p.paths]);
  if (p.paths === null) return null;
  const ready = files.length > 0 && p.segments.length > 0 && folder !== null;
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
      <span class="text-xs text-gray-600">
        {p.segments.length === 0
          ? "Make a segment list first: it is applied to every file."
          : `The list's ${p.segments.length} segment${p.segments.length === 1 ? "" : "s"} from each file; times past a file's end are clipped to it.`}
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
              segments: p.segments.map(({ startSecs, endSecs, label }) => ({ startSecs, endSecs, label })),
              mode,
              outputFolder: folder!,
              removeAudio: p.removeAudio,
              pictures: true,
              ...(p.exact ? { exactStart: true, exactEnd: true } : {}),
            },
            `The same ${p.segments.length} segment${p.segments.length === 1 ? "" : "s"} from ${paths.length} files`,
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
