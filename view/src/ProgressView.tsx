import { barPercent } from "./format";
import type { TrimProgress } from "./types";

export function ProgressView({ progress: p }: { progress: TrimProgress }) {
  if (p.status === "done") return null;
  const label =
    p.status === "trimming"
      ? "Trimming (stream copy — no re-encoding)..."
      : p.status === "error"
        ? "Error"
        : "";
  return (
    <div class="flex flex-col gap-2" data-testid="progress">
      <div class="flex justify-between text-sm text-gray-600">
        <span>{label}</span>
        {p.speed !== "" && <span class="text-gray-400">{p.speed}</span>}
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
