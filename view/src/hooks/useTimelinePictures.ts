// What the core makes of a file for the timeline: keyframe pictures along
// the part in view, and the sound's peaks (the whole file once, the part
// in view finer when zoomed). Answers that come after the view moved on
// are dropped.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { logToCore } from "../log";
import type { View } from "../zoom";

export interface Thumb {
  /** Where the picture stands, in seconds: its slot's start. */
  at: number;
  picture: string;
}

export interface Peaks {
  peaksPerSecond: number;
  startSecs: number;
  peaks: [number, number][];
}

/** Waits out a burst of changes (a wheel's zoom) before asking. */
const SETTLE_MS = 120;

function isPeaks(x: unknown): x is Peaks {
  const p = x as Peaks | null;
  return p !== null && typeof p === "object" && Array.isArray(p.peaks);
}

/** A picture a slot, each `slot` px wide, along the view; `answered`
 * names the file once its first pictures came (or could not). */
export function useThumbnails(
  path: string | null,
  view: View,
  width: number,
  slot: number,
  height: number,
): { thumbs: Thumb[]; answered: string | null } {
  const [thumbs, setThumbs] = useState<Thumb[]>([]);
  const [answered, setAnswered] = useState<string | null>(null);
  const asked = useRef(0);
  useEffect(() => {
    if (path === null || width <= 0 || slot <= 0) return;
    const count = Math.max(1, Math.ceil(width / slot));
    const span = (view.to - view.from) / count;
    const at = Array.from({ length: count }, (_, i) => view.from + i * span);
    const id = ++asked.current;
    const timer = setTimeout(() => {
      void invoke("probe_thumbnails", {
        filePath: path,
        times: at.map((t) => t + span / 2),
        height: Math.min(1080, Math.max(8, Math.round(height * (window.devicePixelRatio || 1)))),
      })
        .then((answer) => {
          setAnswered(path);
          if (id !== asked.current || !answer || !Array.isArray(answer.thumbnails)) return;
          logToCore(
            "timeline",
            `${answer.thumbnails.length} pictures for ${view.from.toFixed(1)}-${view.to.toFixed(1)} s`,
          );
          setThumbs(
            answer.thumbnails.flatMap((t, i) =>
              t.picture ? [{ at: at[i] ?? t.timeSecs, picture: t.picture }] : [],
            ),
          );
        })
        .catch(() => setAnswered(path));
    }, SETTLE_MS);
    return () => clearTimeout(timer);
  }, [path, view.from, view.to, width, slot, height]);
  return { thumbs, answered };
}

/** The sound's outline: the whole file at about a peak a pixel, and where
 * the view is zoomed in, the part in view at a peak a pixel. */
export function useWaveform(
  path: string | null,
  duration: number,
  view: View,
  width: number,
  sound: number | null = null,
): { whole: Peaks | null; part: Peaks | null } {
  const track = sound !== null ? { track: sound } : {};
  const [whole, setWhole] = useState<Peaks | null>(null);
  const [part, setPart] = useState<Peaks | null>(null);
  useEffect(() => {
    setWhole(null);
    if (path === null || !(duration > 0) || width <= 0) return;
    let current = true;
    const perSecond = Math.min(1000, Math.max(1, Math.ceil(width / duration)));
    void invoke("probe_waveform", { filePath: path, peaksPerSecond: perSecond, ...track })
      .then((answer) => {
        if (!current || !isPeaks(answer)) return;
        logToCore("timeline", `the sound's outline of the whole file: ${answer.peaks.length} peaks`);
        setWhole(answer);
      })
      .catch(() => {});
    return () => {
      current = false;
    };
  }, [path, duration, width > 0, sound]);
  const asked = useRef(0);
  useEffect(() => {
    const shown = view.to - view.from;
    const id = ++asked.current;
    if (path === null || width <= 0 || shown >= duration) {
      setPart(null);
      return;
    }
    const timer = setTimeout(() => {
      void invoke("probe_waveform", {
        filePath: path,
        peaksPerSecond: Math.min(1000, Math.max(1, Math.ceil(width / shown))),
        startSecs: view.from,
        endSecs: view.to,
        ...track,
      })
        .then((answer) => id === asked.current && isPeaks(answer) && setPart(answer))
        .catch(() => {});
    }, SETTLE_MS);
    return () => clearTimeout(timer);
  }, [path, view.from, view.to, width, duration, sound]);
  return { whole, part };
}

/** The lowest and highest peak between two times, from the finest
 * outline that holds them; null where none does. */
export function peakBetween(
  outlines: (Peaks | null)[],
  from: number,
  to: number,
): [number, number] | null {
  for (const w of outlines) {
    if (w === null || w.peaks.length === 0) continue;
    const first = Math.floor((from - w.startSecs) * w.peaksPerSecond);
    const last = Math.max(first + 1, Math.ceil((to - w.startSecs) * w.peaksPerSecond));
    if (first < 0 || last > w.peaks.length) continue;
    let low = 0;
    let high = 0;
    for (let i = first; i < last; ++i) {
      low = Math.min(low, w.peaks[i][0]);
      high = Math.max(high, w.peaks[i][1]);
    }
    return [low, high];
  }
  return null;
}
