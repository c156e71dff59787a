// The only code that touches the transport between page and shell. The page
// posts {"cmd", "args", "channel"} as JSON text (channel only for a call
// that reports as it goes) and gets {"ok": value} or {"err": text} back; the shell calls window.__snipwright.emit for events
// and .deliver for channel messages. Every failure rejects with a string.

import type { AnswerOf, ArgsOf, CommandName } from "./commands";

type Handler = (payload: unknown) => void;

interface Wire {
  postMessage(text: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { snipwright?: Wire } };
    __snipwright?: {
      emit(name: string, payload: unknown): void;
      deliver(channel: number, message: unknown): void;
      bytes(id: number, buffer: ArrayBuffer | null, error: string | null): void;
    };
    /** Set by the shell's extension in the page's process. */
    __snipwrightPageBytes?: boolean;
  }
}

const listeners = new Map<string, Set<Handler>>();
const channels = new Map<number, (message: unknown) => void>();
let nextChannel = 1;
const awaitedBytes = new Map<number, (bytes: ArrayBuffer | null, error: string | null) => void>();
let nextBytes = 1;

window.__snipwright = {
  emit(name, payload) {
    for (const handler of [...(listeners.get(name) ?? [])]) handler(payload);
  },
  deliver(channel, message) {
    channels.get(channel)?.(message);
  },
  bytes(id, buffer, error) {
    awaitedBytes.get(id)?.(buffer, error);
  },
};

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
}

/** Calls a command of the map; its answer, or a rejection with the text. */
export async function invoke<K extends CommandName>(
  cmd: K,
  ...rest: Record<string, never> extends ArgsOf<K>
    ? [args?: ArgsOf<K>, channel?: { readonly id: number }]
    : [args: ArgsOf<K>, channel?: { readonly id: number }]
): Promise<AnswerOf<K>> {
  const [args = {}, channel] = rest;
  const wire = window.webkit?.messageHandlers?.snipwright;
  if (!wire) throw "the shell is not available";
  let text: unknown;
  try {
    const call = channel ? { cmd, args, channel: channel.id } : { cmd, args };
    text = await wire.postMessage(JSON.stringify(call));
  } catch (e) {
    throw errorText(e);
  }
  let reply: { ok?: unknown; err?: unknown };
  try {
    reply = JSON.parse(String(text)) as { ok?: unknown; err?: unknown };
  } catch {
    throw "malformed answer from the shell";
  }
  if ("err" in reply) throw String(reply.err);
  return reply.ok as AnswerOf<K>;
}

/** Subscribes to an event; resolves to the function that ends it. */
export async function listen(
  event: string,
  handler: Handler,
): Promise<() => void> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}

/** An ordered message channel from the core, for one call. */
export class Channel<T> {
  readonly id = nextChannel++;
  constructor(handler: (message: T) => void) {
    channels.set(this.id, (m) => handler(m as T));
  }
  close(): void {
    channels.delete(this.id);
  }
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export function mediaUrl(path: string): Promise<string> {
  return invoke("shell:media_url", { path });
}

export function openDialog(options: {
  multiple?: false;
  filters: DialogFilter[];
}): Promise<string | null> {
  return invoke("shell:dialog_open", { ...options });
}

/** Several files at once; none when the user cancels. */
export function openManyDialog(options: { filters: DialogFilter[] }): Promise<string[]> {
  return invoke("shell:dialog_open_many", { ...options });
}

/** A folder, for files named by the program. */
export function folderDialog(options: { folder?: string }): Promise<string | null> {
  return invoke("shell:dialog_folder", { ...options });
}

export function saveDialog(options: {
  defaultPath: string;
  /** The folder the dialog opens in. */
  folder?: string;
  filters: DialogFilter[];
}): Promise<string | null> {
  return invoke("shell:dialog_save", { ...options });
}

export function openUrl(url: string): Promise<null> {
  return invoke("shell:open_url", { url });
}

/** A written clip in the desktop's player, or its folder. */
export function openClip(path: string, folder: boolean): Promise<null> {
  return invoke("shell:open_clip", { path, folder });
}

/** Whether the shell hands the preview's bytes to the page itself: a
 * fetch of them from the media server is several times slower. */
export function previewBytesDirect(): boolean {
  return window.__snipwrightPageBytes === true && !!window.webkit?.messageHandlers?.snipwright;
}

/** How long the bytes waited after the shell's answer before giving up. */
const BYTES_WAIT_MS = 10000;

/**
 * What `URL?preview=WHAT` answers, handed over by the shell, and the
 * milliseconds the core took to make it. An abort rejects with the
 * DOMException "AbortError", as a fetch's does; other failures with an Error.
 */
export async function previewPart(
  url: string,
  what: string,
  signal: AbortSignal,
): Promise<{ bytes: ArrayBuffer; madeMs: number | null }> {
  const id = nextBytes++;
  let settle!: (bytes: ArrayBuffer | null, error: string | null) => void;
  const arrived = new Promise<ArrayBuffer>((resolve, reject) => {
    settle = (bytes, error) => {
      awaitedBytes.delete(id);
      if (bytes) resolve(bytes);
      else reject(new Error(error ?? "the part did not arrive"));
    };
  });
  awaitedBytes.set(id, settle);
  const aborted = new Promise<never>((_, reject) => {
    const stop = () => {
      awaitedBytes.delete(id);
      void invoke("shell:preview_drop", { id }).catch(() => {});
      reject(new DOMException("the part is no longer wanted", "AbortError"));
    };
    if (signal.aborted) stop();
    else signal.addEventListener("abort", stop, { once: true });
  });
  aborted.catch(() => {});
  arrived.catch(() => {});
  const answered = invoke("shell:preview_part", { url, what, id }).catch((e: unknown) => {
    settle(null, errorText(e));
    throw new Error(errorText(e));
  });
  const made = await Promise.race([answered, aborted]);
  // The bytes were sent before the answer; they come on the same wire.
  const late = setTimeout(() => settle(null, "the part was sent but did not arrive"), BYTES_WAIT_MS);
  try {
    return { bytes: await Promise.race([arrived, aborted]), madeMs: made };
  } finally {
    clearTimeout(late);
  }
}
