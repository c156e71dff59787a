// Which page action a key press asks for.

export type Shortcut =
  | "set-in"
  | "set-out"
  | "play-pause"
  | "back-second"
  | "forward-second"
  | "to-start"
  | "to-end"
  | "back-frame"
  | "forward-frame"
  | "previous-keyframe"
  | "next-keyframe"
  | "add-segment"
  | "delete-segment"
  | "segment-up"
  | "segment-down"
  | "split-segment"
  | "undo"
  | "redo"
  | "play-selection"
  | "loop-selection"
  | "capture-frame"
  | "toggle-list";

interface KeyPress {
  key: string;
  /** The tag name of the element the key went to, if any. */
  targetTag?: string | null;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}

/**
 * The action for a key, or null. Keys typed into a text field are the
 * field's, and a key held with Ctrl, Alt or Super belongs to the desktop,
 * but for the segment list's undo (Ctrl+Z), redo (Ctrl+Shift+Z) and moves
 * (Alt+Up, Alt+Down).
 */
export function shortcutFor(e: KeyPress): Shortcut | null {
  if (e.targetTag === "INPUT" || e.targetTag === "TEXTAREA") return null;
  if (e.ctrlKey && !e.altKey && !e.metaKey && e.key.toLowerCase() === "z")
    return e.shiftKey ? "redo" : "undo";
  if (e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) {
    if (e.key === "ArrowUp") return "segment-up";
    if (e.key === "ArrowDown") return "segment-down";
  }
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.key === "Delete") return "delete-segment";
  // As GNOME's applications show and hide a side panel.
  if (e.key === "F9") return "toggle-list";
  switch (e.key) {
    case " ":
      return "play-pause";
    case "Home":
      return "to-start";
    case "End":
      return "to-end";
    case "ArrowLeft":
      return e.shiftKey ? "back-second" : "back-frame";
    case "ArrowRight":
      return e.shiftKey ? "forward-second" : "forward-frame";
    case "ArrowUp":
      return e.shiftKey ? null : "previous-keyframe";
    case "ArrowDown":
      return e.shiftKey ? null : "next-keyframe";
  }
  const key = e.key.toLowerCase();
  if (key === "i") return "set-in";
  if (key === "o") return "set-out";
  if (key === "a") return "add-segment";
  if (key === "s") return "split-segment";
  if (key === "p") return "play-selection";
  if (key === "l") return "loop-selection";
  if (key === "c") return "capture-frame";
  return null;
}

/** One frame's length at `rate` frames a second (30 when not known). */
const frameOf = (rate: number | null) => 1 / (rate !== null && rate > 0 ? rate : 30);

/** The last frame's start: a player asked for the very end of a video may
 * never show a frame there, and then takes no further seek. */
export function lastFrameTime(duration: number, rate: number | null): number {
  return Math.max(0, duration - frameOf(rate));
}

/** The span the keys move in: the player's duration, cut short at the
 * picture's last frame where the sound runs on after it (a player asked
 * for a time past that frame shows no frame there). */
export function pictureSpan(duration: number, lastFrame: number | null, rate: number | null): number {
  if (lastFrame === null || !Number.isFinite(lastFrame)) return duration;
  return Math.min(duration, lastFrame + frameOf(rate));
}

/** Where a move takes the player: within the video, from its first frame
 * to its last, never past them. */
export function movedTime(
  action: "back-second" | "forward-second" | "to-start" | "to-end",
  current: number,
  duration: number,
  rate: number | null = null,
): number {
  const end = Number.isFinite(duration) ? lastFrameTime(duration, rate) : current;
  switch (action) {
    case "to-start":
      return 0;
    case "to-end":
      return end;
    case "back-second":
      return Math.max(0, current - 1);
    case "forward-second":
      return Number.isFinite(duration) ? Math.min(end, current + 1) : current + 1;
  }
}

/** Where one frame's step takes the player, at `rate` frames a second
 * (30 when the rate is not known). */
export function steppedTime(
  forward: boolean,
  current: number,
  duration: number,
  rate: number | null,
): number {
  const frame = frameOf(rate);
  const t = forward ? current + frame : current - frame;
  return Math.max(
    0,
    Number.isFinite(duration) ? Math.min(lastFrameTime(duration, rate), t) : t,
  );
}
