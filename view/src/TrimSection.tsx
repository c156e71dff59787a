import type { ComponentChildren } from "preact";
import { DoneBox } from "./DoneBox";
import { exactChoice } from "./exact";
import { formatDuration, formatTimecode, inputExtension, trimLabel } from "./format";
import { copyStart, nextKeyframe } from "./keyframes";
import { PointCard } from "./PointCard";
import { proofText } from "./proof";
import { clipLength, trimmable } from "./points";
import { ProgressView } from "./ProgressView";
import {
  type Action,
  type Choices,
  type CutAt,
  type FileState,
  type Marks,
  type Run,
  running,
  runProgress,
} from "./model";
import { frameLength, hasChoices } from "./tracks";
import { TracksPanel } from "./TracksPanel";

interface Props {
  file: FileState;
  marks: Marks;
  choices: Choices;
  run: Run;
  /** Enter in the out card keeps the marked part as the list's next
   * segment. */
  entersSegment: boolean;
  dispatch: (action: Action) => void;
  setInFromVideo: () => void;
  setOutFromVideo: () => void;
  setTyped: (point: "in" | "out", t: number | null) => void;
  /** Shows the frame shown at a time. */
  showAt: (t: number) => void;
  startTrim: () => void;
  /** The same trim as a job of the queue, which may run after others. */
  queueTrim: () => void;
  cancel: () => void;
  chooseCutAt: (cutAt: CutAt) => void;
  /** Shown above the notes: a find's bar, an error. */
  notes?: ComponentChildren;
  /** At the end of the bar's second row. */
  help?: ComponentChildren;
}

/** Under the timeline: the notes, and the bar with the point cards, the
 * clip line, the choices and the Trim button, always in view. */
export function TrimSection(p: Props) {
  const { file, marks, choices, dispatch } = p;
  const { keyframes, tracks } = file;
  const { inPoint, outPoint } = marks;
  const busy = running(p.run);
  const progress = runProgress(p.run);
  const marked = clipLength(inPoint, outPoint);
  // A stream copy starts at the keyframe at or before the in point: the
  // clip is that much longer than marked.
  const start = keyframes !== null && inPoint !== null ? copyStart(keyframes, inPoint) : null;
  const next =
    start !== null && keyframes !== null && inPoint !== null
      ? nextKeyframe(keyframes, inPoint)
      : null;
  const exact = exactChoice(p);
  const length =
    start !== null && marked !== null && outPoint !== null && !exact.on
      ? outPoint - start
      : marked;
  const showTracks = tracks !== null && hasChoices(tracks);
  const noTracks = showTracks && choices.ticked.length === 0;
  const moveIn = (t: number) => {
    dispatch({ type: "point set", point: "in", t });
    p.showAt(t);
  };
  const done = progress?.status === "done" && !!progress.output_path;
  const trimmed = p.run.phase === "idle" ? null : p.run.trimmed;

  const cutAt = (
    // Always there, so that the bar does not jump when the keyframes come
    // in.
    <label class="flex min-w-0 items-center gap-1.5" data-testid="cut-at">
      <span class="font-medium">Cut at:</span>
      <select
        class="min-w-0 max-w-[22rem] flex-1 rounded-md border border-gray-300 bg-white px-2 py-0.5 text-sm text-gray-700"
        value={exact.on ? "frames" : "keyframes"}
        disabled={busy}
        title={exact.refusal ?? undefined}
        onChange={(e) => p.chooseCutAt((e.target as HTMLSelectElement).value as CutAt)}
      >
        <option value="keyframes">keyframes (lossless)</option>
        <option value="frames" disabled={!exact.offered || exact.refusal !== null}>
          {exact.offered
            ? `the exact frames (encodes up to ${exact.span.toFixed(1)} s again at the ends)`
            : "the exact frames (once the keyframes are read)"}
        </option>
      </select>
    </label>
  );
  const removeAudio = (
    <label class="flex shrink-0 cursor-pointer items-center gap-1.5">
      <input
        type="checkbox"
        class="h-4 w-4 rounded-sm border-gray-300 accent-blue-600 focus:ring-blue-500"
        checked={choices.removeAudio}
        disabled={busy}
        onChange={(e) =>
          dispatch({ type: "audio toggled", removeAudio: (e.target as HTMLInputElement).checked })
        }
      />
      Remove audio
    </label>
  );

  return (
    <>
      <Notes>
        {p.notes}
        {/* Before the keyframe note, which stays just above the bar. */}
        {tracks !== null && tracks.length > 0 && (
          <TracksPanel
            tracks={tracks}
            ticked={choices.ticked}
            ext={file.selectedPath ? inputExtension(file.selectedPath) : "mp4"}
            disabled={busy}
            choosing={showTracks}
            edits={choices.edits}
            onTick={(t, on) => dispatch({ type: "track ticked", index: t.index, on })}
            onTurn={(rotation) => dispatch({ type: "turn chosen", rotation })}
            onTag={(index, tags) => dispatch({ type: "track tagged", index, tags })}
          />
        )}
        {start !== null && inPoint !== null && marked !== null && marked > 0 && (
          <KeyframeNote
            exact={exact.on}
            inPoint={inPoint}
            outPoint={outPoint}
            start={start}
            next={next}
            busy={busy}
            moveIn={moveIn}
          />
        )}
        {progress && <ProgressView progress={progress} exact={exact.on} />}
        {done && (
          <DoneBox
            outputPath={progress!.output_path!}
            proofError={progress!.proof_error}
            proof={
              progress!.proof && trimmed
                ? proofText(progress!.proof, trimmed.inPoint, trimmed.outPoint, frameLength(tracks))
                : null
            }
          />
        )}
      </Notes>
      <div
        class="flex shrink-0 flex-col gap-1 rounded-lg border border-gray-200 bg-white p-2"
        data-testid="trim-section"
      >
        {/* Over the cards, so that a line more leaves the buttons where
            they are. */}
        <div class="flex flex-wrap gap-x-3 text-xs text-gray-500 [@media(max-height:520px)]:hidden">
          <span data-testid="end-note">
            {exact.on
              ? "The clip ends on the frame just before your out point."
              : "A copy ends after your out point on the frames the last ones refer to."}
          </span>
          {exact.offered && exact.refusal !== null && (
            <span data-testid="exact-refusal">The exact frames: {exact.refusal}</span>
          )}
        </div>
        <div class="flex flex-wrap gap-2">
          <div class="flex min-w-[21rem] flex-[2] gap-2">
            {(["in", "out"] as const).map((point) => {
              const value = point === "in" ? inPoint : outPoint;
              return (
                <PointCard
                  key={point}
                  label={point === "in" ? "In Point" : "Out Point"}
                  value={value}
                  flash={point === "in" ? marks.inFlash : marks.outFlash}
                  setLabel={`Set from video (${point === "in" ? "I" : "O"})`}
                  onGo={() => {
                    if (value !== null) p.showAt(value);
                  }}
                  onClear={() => dispatch({ type: "point set", point, t: null })}
                  onSet={point === "in" ? p.setInFromVideo : p.setOutFromVideo}
                  onType={(t) => p.setTyped(point, t)}
                  // Once a list is begun, Enter in the out card keeps the
                  // marked part as its next segment; a single clip's Enter
                  // only takes the time.
                  onEnter={
                    point === "out" && p.entersSegment
                      ? () => dispatch({ type: "segment added" })
                      : undefined
                  }
                />
              );
            })}
          </div>
          <div class="flex min-w-[25rem] flex-[1.6] gap-2">
            <div class="flex min-w-0 flex-1 flex-col justify-between gap-1 text-sm text-gray-700">
              <span class="text-gray-600" data-testid="clip-line">
                {marked !== null && marked > 0 ? (
                  <>
                    Clip duration: {formatDuration(marked)}
                    <span class="ml-2 text-gray-400">
                      (of {formatDuration(file.playerDuration ?? 0)} total)
                    </span>
                  </>
                ) : (
                  <span class="text-gray-400">Press I and O to set trim points</span>
                )}
              </span>
              {cutAt}
              <div class="flex flex-wrap items-center gap-2">
                {removeAudio}
                {p.help}
              </div>
            </div>
            <div class="flex w-36 shrink-0 flex-col gap-1">
              <button
                type="button"
                class="flex-1 rounded-lg bg-blue-600 px-2 py-1 text-sm font-semibold text-white transition-colors hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50"
                disabled={busy || !trimmable(marked) || noTracks}
                onClick={p.startTrim}
              >
                {noTracks ? "Tick at least one track" : trimLabel(busy, length, exact.on)}
              </button>
              {busy ? (
                <button
                  type="button"
                  class="rounded-lg bg-red-100 px-2 py-0.5 text-sm font-medium text-red-700 transition-colors hover:bg-red-200"
                  onClick={p.cancel}
                >
                  Cancel
                </button>
              ) : (
                <button
                  type="button"
                  class="rounded-lg bg-gray-100 px-2 py-0.5 text-sm font-medium text-gray-700 transition-colors hover:bg-gray-200 disabled:opacity-50"
                  disabled={!trimmable(marked) || noTracks}
                  title="Add this trim to the queue"
                  onClick={p.queueTrim}
                >
                  Queue
                </button>
              )}
            </div>
          </div>
        </div>
      </div>
    </>
  );
}

/** Between the timeline and the bar: what a run or a choice has to say.
 * It scrolls on its own, so that the bar stays in view whatever shows. */
function Notes({ children }: { children: ComponentChildren }) {
  return (
    <div class="flex max-h-[40vh] shrink-0 flex-col gap-2 overflow-y-auto empty:hidden">
      {children}
    </div>
  );
}

/** Where a copy starts against the in point, with the moves to a
 * keyframe. */
function KeyframeNote(k: {
  exact: boolean;
  inPoint: number;
  outPoint: number | null;
  start: number;
  next: number | null;
  busy: boolean;
  moveIn: (t: number) => void;
}) {
  const { next, outPoint } = k;
  const tool =
    "rounded-md bg-gray-100 px-2 py-1 text-xs font-medium text-gray-700 hover:bg-gray-200";
  return (
    <div
      class="flex flex-wrap items-center justify-center gap-2 rounded-lg border border-orange-500 px-3 py-1.5 text-sm text-gray-700"
      data-testid="keyframe-note"
    >
      <span>
        {k.exact
          ? next !== null && outPoint !== null && next < outPoint
            ? `The clip starts on your in point; from the keyframe at ${formatTimecode(next)} on it is copied`
            : "The clip starts on your in point; no keyframe comes before your out point, so all of it is encoded again"
          : `Stream copy starts at the keyframe at ${formatTimecode(k.start)}, ${(
              k.inPoint - k.start
            ).toFixed(2)} s before your in point`}
      </span>
      <button type="button" class={tool} disabled={k.busy} onClick={() => k.moveIn(k.start)}>
        Move in point to this keyframe
      </button>
      {next !== null && (outPoint === null || next < outPoint) && (
        <button type="button" class={tool} disabled={k.busy} onClick={() => k.moveIn(next)}>
          Move to next keyframe
        </button>
      )}
    </div>
  );
}
