import type { DetectionActions, DetectKind } from "./hooks/useDetection";

const WHAT: Record<DetectKind, { finding: string; one: string; many: string }> = {
  silence: { finding: "Finding silence", one: "silent part", many: "silent parts" },
  black: { finding: "Finding black parts", one: "black part", many: "black parts" },
  scene: { finding: "Finding scene cuts", one: "scene cut", many: "scene cuts" },
};

const button =
  "rounded border border-gray-300 px-2 py-0.5 text-sm text-gray-700 hover:bg-gray-50";

/** Under the timeline while a find runs or its finds wait to be taken. */
export function DetectBar({ d }: { d: DetectionActions }) {
  const s = d.detection;
  if (s.state === "idle") return null;
  const what = WHAT[s.kind];
  return (
    <div
      class="flex flex-wrap items-center gap-2 rounded-lg border border-gray-200 bg-gray-50 px-3 py-2 text-sm text-gray-700"
      data-testid="detect-bar"
    >
      {s.state === "finding" && (
        <>
          <span>
            {what.finding}… {Math.floor(s.progress * 100)}%
          </span>
          <button type="button" class={button} onClick={d.cancel}>
            Cancel
          </button>
        </>
      )}
      {s.state === "found" && (
        <>
          <span>
            {s.ranges.length === 0
              ? `No ${what.many} found.`
              : `Found ${s.ranges.length} ${s.ranges.length === 1 ? what.one : what.many}, marked on the timeline.`}
          </span>
          {s.ranges.length > 0 && s.kind !== "scene" && (
            <button type="button" class={button} onClick={() => d.accept(false)}>
              Add them as segments
            </button>
          )}
          {s.ranges.length > 0 && (
            <button type="button" class={button} onClick={() => d.accept(true)}>
              {s.kind === "scene" ? "Add the scenes as segments" : "Add the parts between"}
            </button>
          )}
          <button type="button" class={button} onClick={d.dismiss}>
            Dismiss
          </button>
        </>
      )}
      {s.state === "failed" && (
        <>
          <span class="text-red-700">{s.error}</span>
          <button type="button" class={button} onClick={d.dismiss}>
            Dismiss
          </button>
        </>
      )}
    </div>
  );
}
