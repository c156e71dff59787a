import { useRef } from "preact/hooks";
import { barPercent, encodingWords, formatDurationWords, timeLeft } from "./format";
import type { TrimProgress } from "./types";

/** How far a run has come: what it does, its percentage and the time
 * left. A cancel is said as the stop it is, not as an error. */
export function ProgressView({ progress: p, exact }: { progress: TrimProgress; exact: boolean }) {
  // When this run began: anew once a run has ended, as the next one
  // reuses the line.
  const began = useRef<number | null>(null);
  if (p.status !== "trimming") began.current = null;
  else if (began.current === null) began.current = Date.now();
  if (p.status === "done") return null;
  const cancelled = p.status === "error" && p.error === "Trim cancelled";
  const label =
    p.status === "trimming"
      ? exact
        ? p.encoded_frames
          ? `Cutting at the exact frames: ${encodingWords(p.encoded_frames)}...`
          : "Cutting at the exact frames (the ends encoded again, the rest copied)..."
        : "Trimming (stream copy — no re-encoding)..."
      : cancelled
        ? "Trim cancelled"
        : p.status === "error"
          ? "Error"
          : "";
  const left =
    p.status === "trimming" && began.current !== null
      ? timeLeft(p.progress, (Date.now() - began.current) / 1000)
      : null;
  return (
    <div class="flex flex-col gap-2" data-testid="progress">
      <div class="flex justify-between gap-3 text-sm text-gray-600">
        <span>{label}</span>
        <span class="text-gray-400" data-testid="progress-figures">
          {p.status === "trimming" && `${barPercent(p.progress)}%`}
          {left !== null && ` · about ${formatDurationWords(Math.ceil(left))} left`}
          {p.speed !== "" && ` · ${p.speed}`}
        </span>
      </div>
      {p.progress > 0 && p.progress < 1 && (
        <div class="w-full h-2 bg-gray-200 rounded-full">
          <div
            class="h-2 bg-blue-600 rounded-full transition-all"
            data-testid="bar"
            style={{ width: `${barPercent(p.progress)}%` }}
          />
        </div>
      )}
    </div>
  );
}
