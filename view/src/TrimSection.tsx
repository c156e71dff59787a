import { DoneBox } from "./DoneBox";
import { trimLabel } from "./format";
import { PointCard } from "./PointCard";
import { clipLength, trimmable } from "./points";
import { ProgressView } from "./ProgressView";
import type { ViewState, ViewStore } from "./state";

interface Props {
  state: ViewState;
  store: ViewStore;
  setInFromVideo: () => void;
  setOutFromVideo: () => void;
  setTyped: (point: "in" | "out", t: number | null) => void;
  startTrim: () => void;
  cancel: () => void;
}

/** The point cards, the clip line, the audio choice and the trim run. */
export function TrimSection(p: Props) {
  const s = p.state;
  const { update, player } = p.store;
  const length = clipLength(s.inPoint, s.outPoint);
  const done = s.trimProgress?.status === "done" && !!s.trimProgress.output_path;

  return (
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
              onSet={point === "in" ? p.setInFromVideo : p.setOutFromVideo}
              onType={(t) => p.setTyped(point, t)}
            />
          );
        })}
      </div>
      <div class="text-center text-sm text-gray-600" data-testid="clip-line">
        {length !== null && length > 0 ? (
          <>
            Clip duration: {length.toFixed(2)}s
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
          class="flex-1 bg-blue-600 hover:bg-blue-700 text-white font-semibold py-3 [@media(max-height:600px)]:py-2 px-4 rounded-lg transition-colors disabled:opacity-50 disabled:cursor-not-allowed"
          disabled={s.isTrimming || !trimmable(length)}
          onClick={p.startTrim}
        >
          {trimLabel(s.isTrimming, length)}
        </button>
        {s.isTrimming && (
          <button
            type="button"
            class="font-medium text-red-700 bg-red-100 hover:bg-red-200 py-3 px-4 rounded-lg transition-colors"
            onClick={p.cancel}
          >
            Cancel
          </button>
        )}
      </div>
      {done && <DoneBox outputPath={s.trimProgress!.output_path!} />}
    </div>
  );
}
