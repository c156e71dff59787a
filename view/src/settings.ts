// The choices kept between runs, in the core's settings file. The page
// owns the keys and trusts nothing it reads back.
import { invoke } from "./bridge";
import { logToCore } from "./log";
import type { CutAt } from "./model";

export interface Settings {
  cutAt?: CutAt;
}

let saved: Settings = {};

/** What was saved, with unknown or damaged values left out. */
export async function loadSettings(): Promise<Settings> {
  const read = await invoke("get_settings").catch((e) => {
    logToCore("ERROR", `get_settings failed: ${String(e)}`);
    return null;
  });
  const raw = read !== null && typeof read === "object" ? (read as Record<string, unknown>) : {};
  saved = {};
  if (raw.cutAt === "keyframes" || raw.cutAt === "frames") saved.cutAt = raw.cutAt;
  return saved;
}

export function saveSettings(change: Settings): void {
  saved = { ...saved, ...change };
  invoke("save_settings", { settings: saved }).catch((e) =>
    logToCore("ERROR", `save_settings failed: ${String(e)}`),
  );
}
