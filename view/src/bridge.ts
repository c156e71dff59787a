// The only code that touches the transport between page and shell. The page
// posts {"cmd", "args", "channel"} as JSON text (channel only for a call
// that reports as it goes) and gets {"ok": value} or {"err": text} back; the shell calls window.__snipwright.emit for events
// and .deliver for channel messages. Every failure rejects with a string.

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
    };
  }
}

const listeners = new Map<string, Set<Handler>>();
const channels = new Map<number, (message: unknown) => void>();
let nextChannel = 1;

window.__snipwright = {
  emit(name, payload) {
    for (const handler of [...(listeners.get(name) ?? [])]) handler(payload);
  },
  deliver(channel, message) {
    channels.get(channel)?.(message);
  },
};

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
}

export async function invoke<T>(
  cmd: string,
  args: Record<string, unknown> = {},
  channel?: { readonly id: number },
): Promise<T> {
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
  return reply.ok as T;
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
  return invoke<string>("shell:media_url", { path });
}

export function openDialog(options: {
  multiple?: false;
  filters: DialogFilter[];
}): Promise<string | null> {
  return invoke<string | null>("shell:dialog_open", { ...options });
}

/** A folder, for files named by the program. */
export function folderDialog(options: { folder?: string }): Promise<string | null> {
  return invoke<string | null>("shell:dialog_folder", { ...options });
}

export function saveDialog(options: {
  defaultPath: string;
  /** The folder the dialog opens in. */
  folder?: string;
  filters: DialogFilter[];
}): Promise<string | null> {
  return invoke<string | null>("shell:dialog_save", { ...options });
}

export function openUrl(url: string): Promise<null> {
  return invoke<null>("shell:open_url", { url });
}
