// Which page action a key press asks for.

export type Shortcut = "set-in" | "set-out";

interface KeyPress {
  key: string;
  /** The tag name of the element the key went to, if any. */
  targetTag?: string | null;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

/**
 * The action for a key, or null. Keys typed into a text field are the
 * field's, and a key held with Ctrl, Alt or Super belongs to the desktop.
 */
export function shortcutFor(e: KeyPress): Shortcut | null {
  if (e.targetTag === "INPUT" || e.targetTag === "TEXTAREA") return null;
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  const key = e.key.toLowerCase();
  if (key === "i") return "set-in";
  if (key === "o") return "set-out";
  return null;
}
