// Which page action a key press asks for.

export type Shortcut = "set-in" | "set-out";

interface KeyPress {
  key: string;
  /** The tag name of the element the key went to, if any. */
  targetTag?: string | null;
}

/** The action for a key, or null; keys typed into a text field are theirs. */
export function shortcutFor(e: KeyPress): Shortcut | null {
  if (e.targetTag === "INPUT" || e.targetTag === "TEXTAREA") return null;
  const key = e.key.toLowerCase();
  if (key === "i") return "set-in";
  if (key === "o") return "set-out";
  return null;
}
