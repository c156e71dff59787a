// Which page action a key press asks for.

export type Shortcut =
  | "set-in"
  | "set-out"
  | "play-pause"
  | "back-second"
  | "forward-second"
  | "to-start"
  | "to-end";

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
 * field's, and a key held with Ctrl, Alt or Super belongs to the desktop.
 */
export function shortcutFor(e: KeyPress): Shortcut | null {
  if (e.targetTag === "INPUT" || e.targetTag === "TEXTAREA") return null;
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  switch (e.key) {
    case " ":
      return "play-pause";
    case "Home":
      return "to-start";
    case "End":
      return "to-end";
    case "ArrowLeft":
      return e.shiftKey ? "back-second" : null;
    case "ArrowRight":
      return e.shiftKey ? "forward-second" : null;
  }
  const key = e.key.toLowerCase();
  if (key === "i") return "set-in";
  if (key === "o") return "set-out";
  return null;
}

/** Where a move takes the player: within the video, never past its ends. */
export function movedTime(
  action: "back-second" | "forward-second" | "to-start" | "to-end",
  current: number,
  duration: number,
): number {
  const end = Number.isFinite(duration) ? duration : current;
  switch (action) {
    case "to-start":
      return 0;
    case "to-end":
      return end;
    case "back-second":
      return Math.max(0, current - 1);
    case "forward-second":
      return Number.isFinite(duration)
        ? Math.min(duration, current + 1)
        : current + 1;
  }
}
