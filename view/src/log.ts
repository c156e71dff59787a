import { invoke } from "./bridge";
import { redactToken } from "./redact";

/** The text of a logged value: records and lists as compact JSON. */
export function logText(value: unknown): string {
  if (value === undefined || value === null) return "";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

/** Sends "[tag] text" to the diagnostic log; never waits, never fails. */
export function logToCore(tag: string, value?: unknown): void {
  invoke("write_log", { message: redactToken(`[${tag}] ${logText(value)}`) }).catch(
    () => {},
  );
}
