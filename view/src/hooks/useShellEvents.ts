import { useEffect, useRef } from "preact/hooks";
import { invoke, listen } from "../bridge";
import { logToCore } from "../log";
import { shortcutFor } from "../shortcuts";

interface Actions {
  selectVideo: () => Promise<void>;
  setInFromVideo: () => void;
  setOutFromVideo: () => void;
}

/** The log path line, File > Open from the menu, and the I and O keys. */
export function useShellEvents(actions: Actions) {
  // The handlers see the newest actions, not those of the first render.
  const latest = useRef(actions);
  latest.current = actions;

  useEffect(() => {
    invoke<string>("get_log_path")
      .then((path) => logToCore("init", `Log file: ${path}`))
      .catch(() => {});
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen("menu-open", () => void latest.current.selectVideo()).then((u) => {
      if (gone) u();
      else unlisten = u;
    });
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as Element | null;
      const action = shortcutFor({
        key: e.key,
        targetTag: target?.tagName,
        ctrlKey: e.ctrlKey,
        altKey: e.altKey,
        metaKey: e.metaKey,
      });
      if (action === null) return;
      e.preventDefault();
      if (action === "set-in") latest.current.setInFromVideo();
      else latest.current.setOutFromVideo();
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      gone = true;
      unlisten?.();
      document.removeEventListener("keydown", onKey, true);
    };
  }, []);
}
