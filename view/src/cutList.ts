// The list of segments to cut, as pure rules: the list with its selection,
// every edit undoable, splitting, inverting, and what joining them needs
// (no overlaps; whole keyframe intervals when copied).

export interface Cut {
  id: number;
  start: number;
  end: number;
  label: string;
  /** The file it is cut from. */
  input: string;
}

/** A span of a file, as a list is read or written. */
export interface Range {
  start: number;
  end: number;
  label?: string;
  input?: string;
}

export interface CutList {
  cuts: Cut[];
  selected: number | null; // a cut's id
  nextId: number;
}

/** The list with its undo and redo steps. */
export interface CutHistory {
  past: CutList[];
  present: CutList;
  future: CutList[];
}

export type CutAction =
  | { type: "add"; start: number; end: number; label?: string; input: string }
  | { type: "select"; id: number | null }
  | { type: "edit"; id: number; start?: number; end?: number; label?: string }
  | { type: "delete"; id: number }
  | { type: "move"; id: number; to: number }
  | { type: "split"; id: number; at: number }
  | { type: "invert"; duration: number; input: string }
  | { type: "replace"; cuts: Range[]; input: string }
  | { type: "undo" }
  | { type: "redo" };

/** Edits kept for undo; older ones are forgotten. */
const HISTORY = 100;
/** Shorter than this is no segment (a frame at 1000 fps). */
const MIN_LENGTH = 0.001;

export const emptyCuts = (): CutHistory => ({
  past: [],
  present: { cuts: [], selected: null, nextId: 1 },
  future: [],
});

/** The list after one edit; `null` when the edit changes nothing. */
function edit(list: CutList, a: CutAction): CutList | null {
  const at = (id: number) => list.cuts.findIndex((c) => c.id === id);
  switch (a.type) {
    case "add": {
      if (!(a.end - a.start >= MIN_LENGTH)) return null;
      const cut = {
        id: list.nextId,
        start: a.start,
        end: a.end,
        label: a.label ?? "",
        input: a.input,
      };
      return { cuts: [...list.cuts, cut], selected: cut.id, nextId: list.nextId + 1 };
    }
    case "edit": {
      const i = at(a.id);
      if (i < 0) return null;
      const old = list.cuts[i];
      const cut = { ...old, ...stripUndefined(a) };
      if (!(cut.end - cut.start >= MIN_LENGTH)) return null;
      if (cut.start === old.start && cut.end === old.end && cut.label === old.label) return null;
      return { ...list, cuts: list.cuts.map((c, k) => (k === i ? cut : c)) };
    }
    case "delete": {
      const i = at(a.id);
      if (i < 0) return null;
      const cuts = list.cuts.filter((c) => c.id !== a.id);
      // The next one down is selected, as a list view does.
      const next = cuts[Math.min(i, cuts.length - 1)];
      return { ...list, cuts, selected: next ? next.id : null };
    }
    case "move": {
      const i = at(a.id);
      const to = Math.max(0, Math.min(list.cuts.length - 1, a.to));
      if (i < 0 || to === i) return null;
      const cuts = [...list.cuts];
      const [cut] = cuts.splice(i, 1);
      cuts.splice(to, 0, cut);
      return { ...list, cuts };
    }
    case "split": {
      const i = at(a.id);
      if (i < 0) return null;
      const cut = list.cuts[i];
      if (!(a.at - cut.start >= MIN_LENGTH && cut.end - a.at >= MIN_LENGTH)) return null;
      const second = { ...cut, id: list.nextId, start: a.at };
      const cuts = [...list.cuts];
      cuts.splice(i, 1, { ...cut, end: a.at }, second);
      return { cuts, selected: second.id, nextId: list.nextId + 1 };
    }
    case "invert": {
      // The file's own parts; another file's segments stay as they are.
      const own = list.cuts.filter((c) => c.input === a.input);
      const gaps = invertRanges(own, a.duration);
      if (own.length === 0 || gaps.length === 0) return null;
      const others = list.cuts.filter((c) => c.input !== a.input);
      return fromRanges(list, [...others, ...gaps.map((g) => ({ ...g, input: a.input }))], a.input);
    }
    case "replace":
      return fromRanges(
        list,
        a.cuts.filter((c) => c.end - c.start >= MIN_LENGTH),
        a.input,
      );
    default:
      return null;
  }
}

function stripUndefined(a: { start?: number; end?: number; label?: string }) {
  const out: Partial<Cut> = {};
  if (a.start !== undefined) out.start = a.start;
  if (a.end !== undefined) out.end = a.end;
  if (a.label !== undefined) out.label = a.label;
  return out;
}

function fromRanges(list: CutList, ranges: Range[], input: string): CutList {
  const cuts = ranges.map((r, k) => ({
    id: list.nextId + k,
    start: r.start,
    end: r.end,
    label: r.label ?? "",
    input: r.input ?? input,
  }));
  return { cuts, selected: cuts.length > 0 ? cuts[0].id : null, nextId: list.nextId + cuts.length };
}

/** The list after an action. Selecting is not an edit: undo skips it. */
export function cutsReducer(h: CutHistory, a: CutAction): CutHistory {
  switch (a.type) {
    case "undo": {
      const prev = h.past[h.past.length - 1];
      if (!prev) return h;
      return { past: h.past.slice(0, -1), present: prev, future: [h.present, ...h.future] };
    }
    case "redo": {
      const next = h.future[0];
      if (!next) return h;
      return { past: [...h.past, h.present], present: next, future: h.future.slice(1) };
    }
    case "select": {
      const known = a.id === null || h.present.cuts.some((c) => c.id === a.id);
      return known && a.id !== h.present.selected ? { ...h, present: { ...h.present, selected: a.id } } : h;
    }
    default: {
      const next = edit(h.present, a);
      if (!next) return h;
      return { past: [...h.past, h.present].slice(-HISTORY), present: next, future: [] };
    }
  }
}

/** The parts of [0, duration] no cut covers, in order: "cut the ads out". */
export function invertRanges(cuts: { start: number; end: number }[], duration: number): { start: number; end: number }[] {
  const sorted = [...cuts].sort((a, b) => a.start - b.start);
  const out: { start: number; end: number }[] = [];
  let from = 0;
  for (const c of sorted) {
    if (c.start - from >= MIN_LENGTH) out.push({ start: from, end: Math.min(c.start, duration) });
    from = Math.max(from, c.end);
  }
  if (duration - from >= MIN_LENGTH) out.push({ start: from, end: duration });
  return out;
}

/** Each cut's span once copied whole: its start back to the keyframe at or
 * before it, its end on to the keyframe at or after it (or the end). */
export function snapToKeyframes(
  cuts: { start: number; end: number }[],
  keyframes: number[],
  duration: number,
): { start: number; end: number }[] {
  const eps = 0.001;
  return cuts.map((c) => {
    let start = 0;
    let end = duration;
    for (const k of keyframes) {
      if (k <= c.start + eps) start = k;
      if (k >= c.end - eps && k < end) end = k;
    }
    return { start, end };
  });
}

/** Why the list cannot be joined into one file as it stands, or null: a
 * join would show the frames two segments of one file share twice. */
export function joinRefusal(
  spans: { start: number; end: number; input?: string }[],
): string | null {
  for (let i = 0; i < spans.length; i++)
    for (let j = i + 1; j < spans.length; j++) {
      if (spans[i].input !== spans[j].input) continue;
      const shared = Math.min(spans[i].end, spans[j].end) - Math.max(spans[i].start, spans[j].start);
      if (shared >= MIN_LENGTH)
        return `Segments ${i + 1} and ${j + 1} overlap by ${shared.toFixed(2)} s: a joined file would show those frames twice`;
    }
  return null;
}
