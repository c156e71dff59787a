// The player fed by the core: a MediaSource whose data are fragmented MP4
// segments the core remuxes from the source, asked for around the
// playhead. The segments are on the core's clock (0 at the file's start),
// so the player's time is the core's with no offset.

export interface PreviewPlan {
  path: "segments" | "direct";
  reason: string;
  mime: string;
  /** The source's seconds at the core's zero (for the log). */
  origin: number;
  /** On the direct path, how far the player's clock runs ahead of the
   * core's. */
  clock_offset?: number;
  duration: number;
  segment_secs: number;
  /** Where segment 1's window starts less segment_secs: the video's first
   * frame (segment 0 covers from zero). */
  segment_start?: number;
  count: number;
  /** Whether the first segment's opening frames come alone too ("head"). */
  head?: boolean;
  /** The page's own: the sound the plan was made for, by its stream; the
   * file's own choice where absent. */
  sound?: number;
}

/** A part of the preview as the core names it, for the plan's sound. */
export const partName = (plan: { sound?: number }, what: string) =>
  plan.sound === undefined ? what : `a${plan.sound}:${what}`;

/** Seconds kept behind and ahead of the playhead; the rest is removed (no
 * quota is enforced, so nothing else would bound it). */
const KEEP_BEHIND = 10;
const KEEP_AHEAD = 20;
/** How close to the end of what is buffered the next segment is asked for. */
const READ_AHEAD = 4;

/** How near its segment's end a playhead also needs the next segment: a
 * seek within about a frame of the end of the appended data never
 * completes. */
const NEXT_WITHIN = 1;

/** Which segments to have for a playhead at `t` and the `ahead` seconds
 * after it: those segments, and the next where the span ends near its
 * segment's end. */
export function segmentsFor(plan: PreviewPlan, t: number, ahead = 0): number[] {
  const last = plan.count - 1;
  const at = (x: number) => Math.min(last, Math.max(0, Math.floor((x - grid(plan)) / plan.segment_secs)));
  const first = at(t);
  let end = at(t + ahead);
  if (end < last && t + ahead > windowEnd(plan, end) - NEXT_WITHIN) end++;
  const out: number[] = [];
  for (let i = first; i <= end; i++) out.push(i);
  return out;
}

function grid(plan: PreviewPlan): number {
  return plan.segment_start ?? 0;
}

/** Where segment `i`'s window starts on the core's clock. */
export function windowStart(plan: PreviewPlan, i: number): number {
  return i === 0 ? 0 : grid(plan) + i * plan.segment_secs;
}

/** Where segment `i`'s window ends. */
export function windowEnd(plan: PreviewPlan, i: number): number {
  return grid(plan) + (i + 1) * plan.segment_secs;
}

/** Whether `ranges` still hold segment `i`'s window: its start, middle
 * and end (a few frames in from either side). */
export function windowHeld(plan: PreviewPlan, ranges: TimeRanges, i: number): boolean {
  const start = windowStart(plan, i);
  const end = Math.min(windowEnd(plan, i), plan.duration);
  return [start + 0.05, (start + end) / 2, end - 0.15].every((t) => t >= end || holds(ranges, t));
}

/** The segments lying wholly outside [t - behind, t + ahead]. */
export function segmentsToDrop(
  plan: PreviewPlan,
  have: Iterable<number>,
  t: number,
  behind = KEEP_BEHIND,
  ahead = KEEP_AHEAD,
): number[] {
  const out: number[] = [];
  for (const i of have) {
    if (windowEnd(plan, i) < t - behind || windowStart(plan, i) > t + ahead) out.push(i);
  }
  return out.sort((a, b) => a - b);
}

/** How long the next segment waits for the player to show the frame
 * just fed (the first, or a seek's). */
const SETTLE_WAIT_MS = 1000;

/** Settles on the first of `events` on the video, or after `ms`. */
function settles(video: HTMLVideoElement, events: string[], ms: number): Promise<void> {
  return new Promise<void>((resolve) => {
    const done = () => {
      clearTimeout(timer);
      events.forEach((e) => video.removeEventListener(e, done));
      resolve();
    };
    const timer = setTimeout(done, ms);
    events.forEach((e) => video.addEventListener(e, done));
  });
}

/** How long the player may wait with its data in before it is asked to
 * seek again, and how often it is. */
const KICK_AFTER_MS = 400;
const MAX_KICKS = 3;

/** Whether `ranges` hold `t`. */
function holds(ranges: TimeRanges, t: number): boolean {
  for (let i = 0; i < ranges.length; i++) {
    if (ranges.start(i) <= t && t < ranges.end(i)) return true;
  }
  return false;
}

type Log = (message: string) => void;

/** The core's time for an answer, from its Server-Timing header. */
export function madeMs(header: string | null): number | null {
  const m = header?.match(/(?:^|,)\s*make;dur=(\d+(?:\.\d+)?)/);
  return m ? Number(m[1]) : null;
}

function madeNote(ms: number | null | undefined): string {
  return ms == null ? "" : ` (${Math.round(ms)} ms in the core)`;
}

/** A part's bytes and the milliseconds the core took to make them. An
 * abort rejects with the DOMException "AbortError", as a fetch's does. */
export type PartTaker = (
  url: string,
  what: string,
  signal: AbortSignal,
) => Promise<{ bytes: ArrayBuffer; madeMs: number | null }>;

export class SegmentFeeder {
  private readonly source = new MediaSource();
  private buffer: SourceBuffer | null = null;
  private readonly have = new Set<number>();
  private queue: number[] = [];
  private pumping = false;
  /** Resolves once the init segment (and the head) are in; rejects if the
   * player cannot start. */
  private readonly ready: Promise<void>;
  /** Settles when the head has arrived or failed: segments wait for it,
   * as the bytes reach the player one response after another. */
  private readonly headRead: Promise<unknown>;
  /** Settles once the player shows the head's first frame (or fails, or
   * seeks, or has waited SETTLE_WAIT_MS): the first segment is asked
   * for after it, as its reading would take the processor from that
   * frame's decoding. */
  private readonly firstFrame: Promise<void>;
  /** Where the last seek went, until its segment's part is asked for. */
  private seekTarget: number | null = null;
  private fetching: AbortController | null = null;
  /** The segment whose part a seek took, to come whole once the player
   * has reached the target; and how many seeks there have been. */
  private wholeAfterSeek: number | null = null;
  private seeks = 0;
  private changes: Promise<void> = Promise.resolve();
  private closed = false;
  private watching: ReturnType<typeof setTimeout> | null = null;
  private kicks = 0;
  private appended = 0;
  /** How long the core took to make each part, from its answer. */
  private readonly madeIn = new Map<string, number | null>();
  private readonly made = performance.now();
  readonly objectUrl: string;

  constructor(
    private readonly video: HTMLVideoElement,
    private readonly url: string,
    private readonly plan: PreviewPlan,
    private readonly log: Log,
    /** Where the shell hands the parts over itself; fetched otherwise. */
    private readonly takePart: PartTaker | null = null,
  ) {
    this.objectUrl = URL.createObjectURL(this.source);
    // The init segment and the playhead's are fetched while the player sets
    // its MediaSource up, which takes a while the first time.
    const init = this.fetchPart("init", false);
    // Opening at the start, the first frames alone come first: the whole
    // first segment takes a while to reach the player.
    const head =
      plan.head === true && video.currentTime < plan.segment_secs
        ? this.fetchPart("head", false)
        : null;
    this.headRead = head?.catch(() => null) ?? Promise.resolve();
    this.firstFrame =
      head === null
        ? Promise.resolve()
        : Promise.race([
            settles(video, ["loadeddata", "error", "seeking"], SETTLE_WAIT_MS),
            head.then(
              () => new Promise<void>(() => {}),
              () => undefined,
            ),
          ]);
    this.ready = new Promise<void>((resolve) =>
      this.source.addEventListener("sourceopen", () => resolve(), { once: true }),
    ).then(() => this.open(init, head));
    this.ready.catch((e: unknown) => {
      if (!this.closed) this.log(`segments: cannot start: ${String(e)}`);
    });
    video.addEventListener("seeking", this.onSeeking);
    video.addEventListener("timeupdate", this.onTime);
    this.log(`segments: parts ${takePart ? "handed over by the shell" : "fetched from the media server"}`);
    this.want(video.currentTime);
  }

  close() {
    this.closed = true;
    if (this.watching !== null) clearTimeout(this.watching);
    this.fetching?.abort();
    this.video.removeEventListener("seeking", this.onSeeking);
    this.video.removeEventListener("timeupdate", this.onTime);
    URL.revokeObjectURL(this.objectUrl);
  }

  private async open(init: Promise<ArrayBuffer>, head: Promise<ArrayBuffer> | null) {
    const opened = performance.now();
    this.source.duration = this.plan.duration;
    const buffer = this.source.addSourceBuffer(this.plan.mime);
    buffer.mode = "segments";
    this.buffer = buffer;
    await this.append(await init);
    const initIn = performance.now();
    // Without its head the first segment still comes whole.
    const headBytes = await head?.catch((e: unknown) => {
      this.log(`segments: the head failed: ${String(e)}`);
      return null;
    });
    if (headBytes) await this.append(headBytes);
    this.log(
      `segments: source open after ${Math.round(opened - this.made)} ms, init in after ${Math.round(initIn - opened)} ms` +
        (headBytes
          ? `, head (${headBytes.byteLength} bytes${madeNote(this.madeIn.get("head"))}) in after ${Math.round(performance.now() - opened)} ms`
          : ""),
    );
  }

  private readonly onSeeking = () => {
    // Work for the old position is dropped: the target's segment first.
    this.queue = [];
    this.fetching?.abort();
    this.seeks++;
    this.wholeAfterSeek = null;
    const t = this.video.currentTime;
    // A core that makes heads makes a segment up to a target too.
    if (this.plan.head === true && !this.have.has(segmentsFor(this.plan, t)[0]!)) this.seekTarget = t;
    this.want(t);
  };

  private readonly onTime = () => {
    const t = this.video.currentTime;
    // Paused, the playhead's segment is enough: what would be read ahead
    // would only sit in memory.
    if (!this.video.paused) this.want(t, READ_AHEAD);
    this.evict(t);
  };

  private want(t: number, ahead = 0) {
    const missing = segmentsFor(this.plan, t, ahead).filter(
      (i) => !this.have.has(i) && !this.queue.includes(i),
    );
    if (missing.length === 0) return;
    this.queue.push(...missing);
    void this.pump();
  }

  private async pump() {
    if (this.pumping) return;
    this.pumping = true;
    try {
      await this.headRead;
      await this.firstFrame;
      while (this.queue.length > 0 && !this.closed) {
        const i = this.queue.shift()!;
        if (this.have.has(i)) continue;
        if (i === this.wholeAfterSeek) {
          this.wholeAfterSeek = null;
          // Read beside the decoding to the target, it would take the
          // processors from it.
          if (this.video.seeking) {
            const seeks = this.seeks;
            await settles(this.video, ["seeked", "seeking", "error"], SETTLE_WAIT_MS);
            // A new seek has asked for what it wants instead.
            if (seeks !== this.seeks) continue;
          }
        }
        // Right after a seek, the target's segment up to the target comes
        // first, then the whole of it (the core keeps it made).
        const target = this.seekTarget;
        const upTo = target !== null && segmentsFor(this.plan, target)[0] === i;
        if (upTo) this.seekTarget = null;
        const part = upTo ? `${i}@${target}` : String(i);
        let bytes: ArrayBuffer;
        const asked = performance.now();
        try {
          bytes = await this.fetchPart(part);
        } catch (e) {
          if (!this.closed && !(e instanceof DOMException && e.name === "AbortError"))
            this.log(`segments: segment ${part} failed: ${String(e)}`);
          // Without its part the segment still comes whole.
          if (upTo && !(e instanceof DOMException)) this.queue.unshift(i);
          continue;
        }
        const fetched = performance.now();
        try {
          await this.ready;
        } catch {
          this.queue = [];
          return; // said where it failed
        }
        const appending = performance.now();
        try {
          await this.appendWithRoom(bytes, i);
        } catch (e) {
          // The player has failed with it and says so; nothing more goes in.
          if (!this.closed) this.log(`segments: segment ${part} refused: ${String(e)}`);
          this.queue = [];
          return;
        }
        // The first three say where an open's and a seek's time goes;
        // later ones would fill the log while it plays.
        if (++this.appended <= 3)
          this.log(
            `segments: ${part} in (${bytes.byteLength} bytes, ${Math.round(fetched - asked)} ms to fetch${madeNote(this.madeIn.get(part))}, ${Math.round(performance.now() - appending)} ms to append)`,
          );
        this.watch();
        this.checkNext(i);
        if (upTo) {
          // The whole segment comes after the rest the seek wants (the next
          // segment, for a target near its segment's end, without which the
          // seek does not end) and once the player has reached the target.
          this.queue.push(i);
          this.wholeAfterSeek = i;
          continue;
        }
        this.have.add(i);
      }
      // With the last segment in, the stream is said to end, again after
      // each append (which opens it): a seek within a frame of the end of
      // the data waits for more data until then.
      if (!this.closed && this.have.has(this.plan.count - 1) && this.source.readyState === "open")
        this.source.endOfStream();
    } finally {
      this.pumping = false;
    }
  }

  /** The next segment opens on this one's last keyframe, which the player
   * has just replaced: it drops what decodes from that keyframe up to the
   * next one, which in open groups (written as ordinary frames) is the rest
   * of the next segment. It then comes again, if it is wanted. */
  private checkNext(i: number) {
    const next = i + 1;
    if (!this.have.has(next)) return;
    if (windowHeld(this.plan, this.video.buffered, next)) return;
    this.have.delete(next);
    this.log(`segments: ${next} lost frames to ${i}'s keyframe; asked again`);
    this.want(this.video.currentTime, this.video.paused ? 0 : READ_AHEAD);
  }

  /** A seek aborts the segment being read, never the init segment. */
  private async fetchPart(what: string, abortable = true): Promise<ArrayBuffer> {
    const control = new AbortController();
    if (abortable) this.fetching = control;
    if (this.takePart) {
      const part = await this.takePart(this.url, partName(this.plan, what), control.signal);
      this.madeIn.set(what, part.madeMs);
      return part.bytes;
    }
    const r = await fetch(`${this.url}?preview=${partName(this.plan, what)}`, {
      signal: control.signal,
    });
    if (!r.ok) throw new Error(`${r.status}: ${await r.text()}`);
    this.madeIn.set(what, madeMs(r.headers.get("Server-Timing")));
    return r.arrayBuffer();
  }

  private append(bytes: ArrayBuffer): Promise<void> {
    return this.update((b) => b.appendBuffer(bytes));
  }

  /** A player whose buffer is full refuses a segment (long keyframe
   * intervals make large ones): all but segment `i`'s window goes, and the
   * segment is given once more. Its neighbours come again when wanted. */
  private async appendWithRoom(bytes: ArrayBuffer, i: number): Promise<void> {
    try {
      await this.append(bytes);
      return;
    } catch (e) {
      if (!(e instanceof DOMException && e.name === "QuotaExceededError")) throw e;
    }
    this.log(`segments: the player's buffer is full; all but segment ${i}'s window is removed`);
    this.have.clear();
    const start = windowStart(this.plan, i);
    const end = windowEnd(this.plan, i);
    if (start > 0) await this.update((b) => b.remove(0, start));
    await this.update((b) => b.remove(end, Infinity));
    await this.append(bytes);
  }

  /** Buffer changes run one after another: the buffer takes one at a time. */
  private update(change: (b: SourceBuffer) => void): Promise<void> {
    const b = this.buffer!;
    const run = () =>
      new Promise<void>((resolve, reject) => {
        const done = () => {
          b.removeEventListener("updateend", done);
          b.removeEventListener("error", failed);
          resolve();
        };
        const failed = () => {
          b.removeEventListener("updateend", done);
          b.removeEventListener("error", failed);
          reject(new Error("the player refused the change"));
        };
        b.addEventListener("updateend", done);
        b.addEventListener("error", failed);
        try {
          change(b);
        } catch (e) {
          // Refused at once (a full buffer): no event follows.
          b.removeEventListener("updateend", done);
          b.removeEventListener("error", failed);
          reject(e);
        }
      });
    const next = this.changes.then(run, run);
    this.changes = next.catch(() => {});
    return next;
  }

  /** WebKit's player now and then stays at its metadata with the frames
   * at the playhead already in, until it is asked to seek; so it is, if
   * it still waits a while after an append. */
  private watch() {
    if (this.watching !== null || this.kicks >= MAX_KICKS) return;
    this.watching = setTimeout(() => {
      this.watching = null;
      const v = this.video;
      if (this.closed || v.seeking || v.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA)
        return;
      if (!holds(v.buffered, v.currentTime)) return;
      this.kicks++;
      this.log(`segments: the player waits at ${v.currentTime}s with its data in; asked again`);
      v.currentTime = v.currentTime;
    }, KICK_AFTER_MS);
  }

  private evict(t: number) {
    if (this.buffer === null) return;
    const drop = segmentsToDrop(this.plan, this.have, t);
    if (drop.length === 0) return;
    const first = drop[0]!;
    // One contiguous run at a time. Neighbours overlap a keyframe interval
    // at each boundary, so those on either side are asked for again.
    let last = first;
    while (drop.includes(last + 1)) last++;
    for (let i = first - 1; i <= last + 1; i++) this.have.delete(i);
    const start = windowStart(this.plan, first);
    const end = windowEnd(this.plan, last);
    void this.update((b) => b.remove(start, end)).catch(() => {});
  }
}
