import { formatTimecode } from "./format";
import { parseTimecode } from "./points";
import type { Flash } from "./types";

interface Props {
  label: string;
  value: number | null;
  flash: Flash;
  setLabel: string;
  onGo: () => void;
  onClear: () => void;
  onSet: () => void;
  /** A time typed in the card; null when the text is not a time. */
  onType: (t: number | null) => void;
  /** After Enter has taken the typed time. */
  onEnter?: () => void;
}

const glow: Record<string, string> = {
  none: "border-gray-200",
  success: "border-green-400 shadow-[0_0_10px_#22c55e80]",
  error: "border-red-400 shadow-[0_0_10px_#ef444480]",
};

export function PointCard(p: Props) {
  const empty = p.value === null;
  const commit = (field: HTMLInputElement) => {
    const shown = formatTimecode(p.value);
    if (field.value.trim() === shown) return;
    const t = parseTimecode(field.value);
    field.value = shown;
    p.onType(t);
  };
  const link = "text-xs disabled:text-gray-400";
  return (
    <div
      class={`min-w-0 flex-1 rounded-lg border-2 bg-gray-50 px-2 py-1 transition-all duration-300 ${glow[p.flash ?? "none"]}`}
      data-flash={p.flash ?? "none"}
    >
      <div class="flex items-center justify-between">
        <span class="text-sm font-medium text-gray-700">{p.label}</span>
        <div class="flex gap-1">
          <button
            type="button"
            class={`${link} text-blue-600 hover:text-blue-800`}
            disabled={empty}
            onClick={p.onGo}
          >
            Go
          </button>
          <button
            type="button"
            class={`${link} text-red-600 hover:text-red-800`}
            disabled={empty}
            onClick={p.onClear}
          >
            Clear
          </button>
        </div>
      </div>
      <input
        // Remounted when the point moves, so the field shows the new value.
        key={String(p.value)}
        type="text"
        inputMode="decimal"
        spellcheck={false}
        aria-label={`${p.label} time`}
        class="w-full rounded-sm bg-transparent font-mono text-lg leading-6 text-gray-900 focus:bg-white focus:outline-2 focus:outline-blue-500"
        defaultValue={formatTimecode(p.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            commit(e.currentTarget);
            p.onEnter?.();
          }
          if (e.key === "Escape") {
            e.currentTarget.value = formatTimecode(p.value);
            e.currentTarget.blur();
          }
        }}
        onBlur={(e) => commit(e.currentTarget)}
      />
      <button
        type="button"
        class="mt-0.5 w-full truncate rounded bg-blue-100 px-2 py-0.5 text-xs text-blue-700 hover:bg-blue-200"
        onClick={p.onSet}
      >
        {p.setLabel}
      </button>
    </div>
  );
}
