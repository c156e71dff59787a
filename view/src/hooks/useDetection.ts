// Finding silence, black parts or scene cuts in the open file (the core's
// detect_segments, in the trim slot so Cancel stops it), then making
// segments of what was found, or of the parts between, once the user has
// seen them on the timeline.
import { useState } from "preact/hooks";
import { Channel, invoke } from "../bridge";
import type { FoundRange } from "../commands";
import { logToCore } from "../log";
import type { ViewStore } from "../state";

export type DetectKind = "silence" | "black" | "scene";

export type Detection =
  | { state: "idle" }
  | { state: "finding"; kind: DetectKind; progress: number }
  | { state: "found"; kind: DetectKind; ranges: FoundRange[] }
  | { state: "failed"; kind: DetectKind; error: string };

/** Shorter finds than these are not worth a segment: a pause, a fade. */
const SHORTEST: Record<DetectKind, number> = { silence: 0.5, black: 0.2, scene: 1 };

/** The segments a find makes: the parts themselves, or the parts between
 * them; for scene cuts, the scenes. */
export function partsOf(
  kind: DetectKind,
  ranges: FoundRange[],
  duration: number,
  between: boolean,
): { start: number; end: number }[] {
  const sorted = [...ranges].sort((a, b) => a.startSecs - b.startSecs);
  if (!between && kind !== "scene")
    return sorted.map((r) => ({ start: r.startSecs, end: r.endSecs }));
  const out: { start: number; end: number }[] = [];
  let from = 0;
  for (const r of sorted) {
    if (r.startSecs > from) out.push({ start: from, end: r.startSecs });
    from = Math.max(from, r.endSecs);
  }
  if (duration > from) out.push({ start: from, end: duration });
  return out;
}

export function useDetection(store: ViewStore) {
  const [detection, setDetection] = useState<Detection>({ state: "idle" });
  const find = async (kind: DetectKind) => {
    const path = store.current.current.file.selectedPath;
    if (path === null || detection.state === "finding") return;
    setDetection({ state: "finding", kind, progress: 0 });
    const channel = new Channel<{ progress?: number }>((m) => {
      if (typeof m.progress === "number")
        setDetection({ state: "finding", kind, progress: m.progress });
    });
    try {
      const answer = await invoke(
        "detect_segments",
        { filePath: path, kind, minSecs: SHORTEST[kind] },
        channel,
      );
      setDetection({ state: "found", kind, ranges: answer?.ranges ?? [] });
    } catch (e) {
      const error = String(e);
      logToCore(error === "Trim cancelled" ? "detect" : "ERROR", `detect_segments: ${error}`);
      setDetection(
        error === "Trim cancelled" ? { state: "idle" } : { state: "failed", kind, error },
      );
    } finally {
      channel.close();
    }
  };
  const accept = (between: boolean) => {
    if (detection.state !== "found") return;
    const { file, list } = store.current.current;
    const path = file.selectedPath;
    if (path === null) return;
    const duration = file.playerDuration ?? 0;
    const kept = list.cuts.present.cuts.map((c) => ({
      start: c.start,
      end: c.end,
      label: c.label,
      input: c.input,
    }));
    const found = partsOf(detection.kind, detection.ranges, duration, between);
    store.dispatch({
      type: "cuts",
      action: { type: "replace", cuts: [...kept, ...found], input: path },
    });
    setDetection({ state: "idle" });
  };
  return {
    detection,
    find: (kind: DetectKind) => void find(kind),
    cancel: () => void invoke("cancel_trim").catch(() => {}),
    accept,
    dismiss: () => setDetection({ state: "idle" }),
  };
}

export type DetectionActions = ReturnType<typeof useDetection>;
