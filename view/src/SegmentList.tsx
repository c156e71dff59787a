import { useState } from "preact/hooks";
import { seekTo } from "./clock";
import { formatDuration, formatTimecode } from "./format";
import type { SegmentActions } from "./hooks/useSegments";
import {
  type Choices,
  type FileState,
  type ListState,
  type Run,
  running,
  runProgress,
  type SegmentMode,
  type Written,
} from "./model";
import { fileColour, joinNotes, joinProblem, segmentColour } from "./segmentExport";
import { ClipButtons, ProofLines } from "./ClipResult";
import { proofText } from "./proof";
import { frameLength } from "./tracks";
import type { Cut } from "./cutList";

interface Props {
  list: ListState;
  /** Every file the list may cut from. */
  files: string[];
  file: FileState;
  choices: Choices;
  run: Run;
  actions: SegmentActions;
  player: { current: HTMLVideoElement | null };
  chooseMode: (mode: SegmentMode) => void;
  answerRestore: (take: boolean) => void;
  /** The export as a job of the queue. */
  queueExport: () => void;
}

const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

const tool =
  "rounded-md bg-gray-100 hover:bg-gray-200 px-2 py-1 text-xs font-medium text-gray-700 disabled:opacity-50";

/** The segments kept for one export: a row each, the edits, the files. */
export function SegmentList(p: Props) {
  const a = p.actions;
  const history = p.list.cuts;
  const { cuts, selected } = history.present;
  const { restoreOffer } = p.list;
  const duration = p.file.playerDuration;
  const busy = running(p.run);
  const many = p.files.length > 1;
  const [dragged, setDragged] = useState<number | null>(null);
  const join = p.choices.segmentMode === "join";
  const problem = join && cuts.length > 0 ? joinProblem(p) : null;
  const notes = join && problem === null ? joinNotes(p) : [];
  const progress = runProgress(p.run);
  const outputs = progress?.outputs ?? [];
  const written = p.run.phase === "idle" ? [] : p.run.written;

  return (
    <section
      class="flex flex-col gap-2 rounded-lg border border-gray-200 bg-white p-3"
      data-testid="segments"
      aria-label="Segments"
    >
      <div class="flex flex-wrap items-center justify-between gap-2">
        <h2 class="text-sm font-semibold text-gray-800">Segments</h2>
        <div class="flex flex-wrap gap-1">
          <button type="button" class={tool} disabled={busy} onClick={a.add}>
            Add segment (A)
          </button>
          <button
            type="button"
            class={tool}
            disabled={busy || selected === null}
            onClick={a.split}
          >
            Split (S)
          </button>
          <button
            type="button"
            class={tool}
            disabled={busy || cuts.length === 0 || duration === null}
            title="The parts between the segments become the list"
            onClick={() =>
              a.cuts({ type: "invert", duration: duration!, input: p.file.selectedPath ?? "" })
            }
          >
            Invert
          </button>
          <button
            type="button"
            class={tool}
            disabled={busy || history.past.length === 0}
            title="Undo (Ctrl+Z)"
            onClick={a.undo}
          >
            Undo
          </button>
          <button
            type="button"
            class={tool}
            disabled={busy || history.future.length === 0}
            title="Redo (Ctrl+Shift+Z)"
            onClick={a.redo}
          >
            Redo
          </button>
        </div>
      </div>

      {many && (
        <div class="flex flex-wrap gap-1" data-testid="open-files" aria-label="Files">
          {p.files.map((f, i) => (
            <button
              key={f}
              type="button"
              class={`max-w-40 truncate rounded-md px-2 py-0.5 text-xs text-white ${
                f === p.file.selectedPath ? "ring-2 ring-blue-600 ring-offset-1" : ""
              }`}
              style={{ background: fileColour(i) }}
              title={f}
              disabled={busy || f === p.file.selectedPath}
              onClick={() => a.openFile(f)}
            >
              {fileName(f)}
            </button>
          ))}
        </div>
      )}

      {restoreOffer !== null && (
        <div
          class="flex flex-wrap items-center gap-2 rounded-md bg-blue-100 px-2 py-1 text-sm text-gray-700"
          data-testid="restore-offer"
        >
          <span>
            Restore {restoreOffer.length} segment{restoreOffer.length === 1 ? "" : "s"} from
            last time?
          </span>
          <button type="button" class={tool} onClick={() => p.answerRestore(true)}>
            Restore
          </button>
          <button type="button" class={tool} onClick={() => p.answerRestore(false)}>
            No
          </button>
        </div>
      )}

      {cuts.length === 0 ? (
        <p class="text-xs text-gray-500">
          Mark a part with I and O and press A to keep it as a segment; several are written at
          once, each as its own file or joined into one.
        </p>
      ) : (
        <ol class="flex max-h-64 flex-col gap-1 overflow-y-auto" data-testid="segment-list">
          {cuts.map((c, i) => {
            const on = c.id === selected;
            return (
              <li
                key={c.id}
                draggable={!busy}
                aria-selected={on}
                data-testid="segment-row"
                class={`flex cursor-pointer flex-wrap items-center gap-x-2 gap-y-0.5 rounded-md border px-2 py-1 text-xs ${
                  on ? "border-blue-600 bg-blue-100" : "border-gray-200 hover:bg-gray-50"
                } ${dragged === c.id ? "opacity-50" : ""}`}
                onClick={() => {
                  if (!on && c.input !== p.file.selectedPath) {
                    // Its file goes into the player, with its points.
                    a.openCut(c);
                    return;
                  }
                  a.cuts({ type: "select", id: on ? null : c.id });
                  if (!on && p.player.current) seekTo(p.player.current, c.start);
                }}
                onDragStart={() => setDragged(c.id)}
                onDragEnd={() => setDragged(null)}
                onDragOver={(e) => e.preventDefault()}
                onDrop={(e) => {
                  e.preventDefault();
                  if (dragged !== null) a.cuts({ type: "move", id: dragged, to: i });
                  setDragged(null);
                }}
              >
                <span
                  class="h-3 w-3 shrink-0 rounded-sm"
                  style={{ background: segmentColour(i) }}
                />
                <span class="w-5 shrink-0 text-right font-medium text-gray-700">{i + 1}</span>
                {many && (
                  <span
                    class="max-w-24 shrink-0 truncate rounded-sm px-1 text-white"
                    style={{ background: fileColour(p.files.indexOf(c.input)) }}
                    title={c.input}
                    data-testid="segment-file"
                  >
                    {fileName(c.input)}
                  </span>
                )}
                <input
                  // Remounted when the label changes elsewhere (undo).
                  key={c.label}
                  type="text"
                  class="min-w-0 flex-1 rounded-sm bg-transparent px-1 text-gray-800 focus:bg-white focus:outline-1 focus:outline-blue-600"
                  aria-label={`Segment ${i + 1} label`}
                  placeholder="label"
                  defaultValue={c.label}
                  disabled={busy}
                  onClick={(e) => e.stopPropagation()}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") e.currentTarget.blur();
                  }}
                  onBlur={(e) => a.cuts({ type: "edit", id: c.id, label: e.currentTarget.value })}
                />
                <button
                  type="button"
                  class="shrink-0 px-1 text-gray-500 hover:text-red-700 disabled:opacity-50"
                  aria-label={`Delete segment ${i + 1}`}
                  disabled={busy}
                  onClick={(e) => {
                    e.stopPropagation();
                    a.cuts({ type: "delete", id: c.id });
                  }}
                >
                  ×
                </button>
                {/* Under the label in the side panel's width. */}
                <span class="flex basis-full gap-2 pl-7 font-mono">
                  <span class="text-gray-700" data-testid="segment-times">
                    {formatTimecode(c.start)} – {formatTimecode(c.end)}
                  </span>
                  <span class="ml-auto text-gray-500">{formatDuration(c.end - c.start)}</span>
                </span>
              </li>
            );
          })}
        </ol>
      )}

      {cuts.length > 0 && (
        <div class="flex flex-col gap-1 text-sm text-gray-700">
          <div class="flex flex-wrap gap-3" role="radiogroup" aria-label="How to write them">
            {(
              [
                ["separate", "Each as its own file"],
                ["join", "Joined into one file"],
              ] as const
            ).map(([mode, text]) => (
              <label key={mode} class="flex cursor-pointer items-center gap-1">
                <input
                  type="radio"
                  name="segment-mode"
                  class="accent-blue-600"
                  checked={p.choices.segmentMode === mode}
                  disabled={busy}
                  onChange={() => p.chooseMode(mode)}
                />
                {text}
              </label>
            ))}
          </div>
          {problem !== null && (
            <span class="text-xs text-red-700" data-testid="join-refusal">
              {problem}
            </span>
          )}
          {notes.map((n) => (
            <span key={n} class="text-xs text-gray-500" data-testid="join-note">
              {n}
            </span>
          ))}
          <div class="flex gap-2">
            <button
              type="button"
              class="flex-1 rounded-lg bg-blue-600 px-4 py-2 font-semibold text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50"
              disabled={busy || problem !== null}
              onClick={a.exportSegments}
            >
              {join
                ? `Join ${cuts.length} segment${cuts.length === 1 ? "" : "s"} into one file`
                : `Save ${cuts.length} segment${cuts.length === 1 ? "" : "s"} as files`}
            </button>
            <button
              type="button"
              class="rounded-lg bg-gray-100 px-3 py-2 font-medium text-gray-700 hover:bg-gray-200 disabled:opacity-50"
              disabled={problem !== null}
              title="Add this export to the queue"
              onClick={p.queueExport}
            >
              Queue
            </button>
          </div>
          {busy && progress?.segment ? (
            <span class="text-xs text-gray-600" data-testid="segment-progress">
              Segment {progress.segment} of {cuts.length}
            </span>
          ) : null}
        </div>
      )}
      {!busy && outputs.length > 0 && (
        <div class="text-xs text-gray-700" data-testid="export-written">
          {progress?.status === "done" ? "Written:" : "Kept, written before it stopped:"}
          <ul class="flex flex-col gap-2">
            {outputs.map((o) => (
              <WrittenFile
                key={o}
                path={o}
                written={written.find((w) => w.path === o)}
                cuts={cuts}
                frame={frameLength(p.file.tracks)}
              />
            ))}
          </ul>
        </div>
      )}
      <div class="flex gap-2">
        <button
          type="button"
          class="text-xs text-blue-700 hover:underline disabled:text-gray-400"
          disabled={busy}
          onClick={() => void a.importList()}
        >
          Import list…
        </button>
        <button
          type="button"
          class="text-xs text-blue-700 hover:underline disabled:text-gray-400"
          disabled={busy || cuts.length === 0}
          onClick={() => void a.exportList()}
        >
          Export list…
        </button>
      </div>
    </section>
  );
}

/** One file an export wrote: its name, its first and last frames and what
 * it was read back to hold, and the buttons to see it. */
function WrittenFile(p: { path: string; written?: Written; cuts: Cut[]; frame: number }) {
  const w = p.written;
  const cut = w ? p.cuts[w.segment - 1] : undefined;
  const proof = w?.proof && cut ? proofText(w.proof, cut.start, cut.end, p.frame) : null;
  return (
    <li class="rounded-md border border-green-200 bg-green-50 p-2 text-center text-green-700">
      <p class="break-all">{p.path}</p>
      <ProofLines proof={proof} proofError={w?.proof_error} />
      <ClipButtons path={p.path} />
    </li>
  );
}
