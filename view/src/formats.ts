// The containers the core opens and writes, from the core's own table
// ("get_formats"), asked for once as the page starts.

export interface Formats {
  /** Extensions that open, in the order a container is suggested. */
  video: string[];
  /** Where an exact start can write. */
  exactStart: string[];
  /** Containers without an index, which a player reads to their end. */
  unindexed: string[];
  /** Containers whose seeks land on the frame only with the file
   * downloaded, when the player reads the file itself. */
  seeksDownloaded?: string[];
  /** Containers an exact start writes one video codec into (libavcodec's
   * name), by extension: AVI, which keeps decode times only. */
  exactCodec?: Record<string, string>;
}

export const formats: Formats = { video: [], exactStart: [], unindexed: [], seeksDownloaded: [], exactCodec: {} };

let read: Promise<void> = Promise.resolve();

/** Starts reading the table with `ask`; a failure leaves the lists empty
 * (the open dialog then lists every file). */
export function readFormats(ask: () => Promise<Formats>, failed: (e: unknown) => void) {
  read = ask().then((table) => void Object.assign(formats, table), failed);
}

/** Settles once the table is read or could not be. */
export const formatsRead = (): Promise<void> => read;
