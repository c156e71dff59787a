// The frame lists the core reads for the keys and the points, the newest
// kept.
import { invoke } from "./bridge";
import { type FrameMove, type FrameWindow, frameTarget, inside, nearest, shownAt } from "./frames";

function isWindow(w: unknown): w is FrameWindow {
  const x = w as FrameWindow | null;
  return x !== null && typeof x === "object" && Array.isArray(x.times) && x.times.length > 0;
}

/** The frame lists read so far for one file, newest kept. */
export class FrameTimes {
  private path: string | null = null;
  private window: FrameWindow | null = null;

  /** The list read last, if it holds the frame shown at `t`: one it
   * lists, and the next too, or the video's end. */
  known(path: string, t: number): FrameWindow | null {
    const w = this.window;
    if (this.path !== path || w === null) return null;
    const i = shownAt(w.times, t);
    if (i < 0) return w.from_first ? w : null;
    if (i + 1 < w.times.length) return w;
    return w.end !== null && t < w.end ? w : null;
  }

  /** The list around `t`, read from the file; null where the core cannot
   * read one (no video, a build without the reader). */
  async around(path: string, t: number): Promise<FrameWindow | null> {
    try {
      const w = await invoke("probe_frames", { filePath: path, atSecs: Math.max(0, t) });
      if (!isWindow(w)) return null;
      this.path = path;
      this.window = w;
      return w;
    } catch {
      return null;
    }
  }

  /** Where `move` from `t` goes: the time inside the frame it names, or
   * null when no list of frames can be had. */
  async moved(path: string, t: number, move: FrameMove, span: number): Promise<number | null> {
    const cached = this.known(path, t);
    const j = cached !== null ? frameTarget(cached, t, move) : null;
    if (cached !== null && j !== null) return inside(cached, j);
    const at = move === "to-start" ? 0 : move === "to-end" ? span : t;
    const w = await this.around(path, at);
    if (w === null) return null;
    const k = frameTarget(w, t, move);
    return k !== null ? inside(w, k) : null;
  }

  /** Where a jump to the keyframe at `k` lands: inside that frame. */
  async atKeyframe(path: string, k: number): Promise<number | null> {
    const w = this.known(path, k) ?? (await this.around(path, k));
    return w !== null ? inside(w, nearest(w.times, k)) : null;
  }

  /** Where a seek shows the frame shown at `t`: inside it, not on the
   * edge of its time, which the list rounds to the microsecond. */
  async showing(path: string, t: number): Promise<number | null> {
    const w = this.known(path, t) ?? (await this.around(path, t));
    return w !== null ? inside(w, Math.max(0, shownAt(w.times, t))) : null;
  }

  /** The frame shown at `t`'s own time, when the list read last holds it. */
  frameTime(path: string, t: number): number | null {
    const w = this.known(path, t);
    if (w === null) return null;
    const i = shownAt(w.times, t);
    return i >= 0 ? w.times[i] : null;
  }

  /** Where the video's picture ends, when `t` shows its last frame. */
  endAfter(path: string, t: number): number | null {
    const w = this.known(path, t);
    if (w === null || w.end === null) return null;
    return shownAt(w.times, t) === w.times.length - 1 ? w.end : null;
  }
}
