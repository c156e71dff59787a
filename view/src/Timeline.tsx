import { useEffect, useRef, useState } from "preact/hooks";
import { formatTimecode } from "./format";
import { thinned } from "./keyframes";
import { coreTime, seekTo } from "./clock";
import { panBy, showing, whole, zoomAround, type View } from "./zoom";
import { TimelineStrip } from "./TimelineStrip";

interface Props {
  duration: number;
  inPoint: number | null;
  outPoint: number | null;
  keyframes: number[] | null;
  /** How far reading the keyframes has come, while it runs. */
  reading: number | null;
  player: { current: HTMLVideoElement | null };
  /** The segment list's parts, each in its colour. */
  segments?: { start: number; end: number; colour: string; selected: boolean }[];
  onIn: (t: number) => void;
  onOut: (t: number) => void;
  /** What a find marked, for the user to take or leave. */
  found?: { start: number; end: number }[];
  /** The file, for the pictures and sound above the bar; none without. */
  path?: string | null;
  /** The picture's width over its height, as shown. */
  aspect?: number;
  hasSound?: boolean;
  /** The sound track drawn, by its stream; null: the file's own choice. */
  sound?: number | null;
}

/** The video as a bar: the clip's range, the playhead, a tick per
 * keyframe; a click seeks, the in and out handles drag; Ctrl+wheel zooms
 * around the pointer and Shift+wheel moves along. */
export function Timeline(p: Props) {
  const bar = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [now, setNow] = useState(0);
  const [dragging, setDragging] = useState<"in" | "out" | null>(null);
  const [zoomed, setView] = useState<View>(whole(p.duration));
  // Another video (or its exact length coming in) shows the whole again.
  useEffect(() => setView(whole(p.duration)), [p.duration]);
  const view = zoomed.to <= p.duration ? zoomed : whole(p.duration);
  const shown = view.to - view.from;
  const at = (t: number) => ((t - view.from) / shown) * 100;
  const pct = (t: number) => `${Math.min(100, Math.max(0, at(t)))}%`;
  const length = (a: number, b: number) =>
    `${Math.max(0, Math.min(100, at(b)) - Math.max(0, at(a)))}%`;
  const inView = (t: number) => t >= view.from && t <= view.to;

  // Keeps the playhead in view as it plays or jumps.
  useEffect(() => setView((v) => showing(v, p.duration, now)), [now]);

  // Not passive: Ctrl+wheel would otherwise zoom the whole page.
  const latest = useRef({ view, duration: p.duration });
  latest.current = { view, duration: p.duration };
  useEffect(() => {
    const el = bar.current;
    if (!el) return;
    const wheel = (e: WheelEvent) => {
      const { view: v, duration } = latest.current;
      const r = el.getBoundingClientRect();
      if (e.ctrlKey) {
        e.preventDefault();
        const t = v.from + ((e.clientX - r.left) / r.width) * (v.to - v.from);
        setView(zoomAround(v, duration, t, Math.pow(1.2, Math.sign(e.deltaY))));
      } else if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
        if (v.to - v.from >= duration) return;
        e.preventDefault();
        const px = e.deltaX !== 0 ? e.deltaX : e.deltaY;
        setView(panBy(v, duration, (px / r.width) * (v.to - v.from)));
      }
    };
    el.addEventListener("wheel", wheel, { passive: false });
    return () => el.removeEventListener("wheel", wheel);
  }, []);

  useEffect(() => {
    const el = bar.current;
    if (!el) return;
    const sized = new ResizeObserver(() => setWidth(el.clientWidth));
    sized.observe(el);
    setWidth(el.clientWidth);
    return () => sized.disconnect();
  }, []);

  useEffect(() => {
    const video = p.player.current;
    if (!video) return;
    const moved = () => setNow(coreTime(video));
    moved();
    video.addEventListener("timeupdate", moved);
    video.addEventListener("seeked", moved);
    return () => {
      video.removeEventListener("timeupdate", moved);
      video.removeEventListener("seeked", moved);
    };
  }, [p.player.current]);

  const timeAt = (clientX: number) => {
    const r = bar.current!.getBoundingClientRect();
    const t = view.from + ((clientX - r.left) / r.width) * shown;
    return Math.min(p.duration, Math.max(0, t));
  };
  const seek = (t: number) => {
    const video = p.player.current;
    if (video) seekTo(video, t);
    setNow(t);
  };

  const ticks = thinned(
    (p.keyframes ?? []).filter(inView).map((k) => k - view.from),
    shown,
    width,
  ).map((k) => k + view.from);
  const handle = (point: "in" | "out", t: number | null) =>
    t === null || !inView(t) ? null : (
      <div
        role="slider"
        aria-label={point === "in" ? "In point handle" : "Out point handle"}
        aria-valuemin={0}
        aria-valuemax={p.duration}
        aria-valuenow={t}
        data-testid={`${point}-handle`}
        class="absolute top-0 bottom-0 w-2 -ml-1 cursor-ew-resize rounded-sm bg-blue-600 touch-none"
        style={{ left: pct(t) }}
        onPointerDown={(e) => {
          e.stopPropagation();
          (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
          setDragging(point);
        }}
        onPointerMove={(e) => {
          if (dragging !== point) return;
          const t = timeAt(e.clientX);
          if (point === "in") p.onIn(t);
          else p.onOut(t);
        }}
        onPointerUp={() => setDragging(null)}
      />
    );

  return (
    <div class="flex flex-col gap-1">
      {p.path != null && (
        <TimelineStrip
          path={p.path}
          duration={p.duration}
          view={view}
          width={width}
          aspect={p.aspect ?? 16 / 9}
          hasSound={p.hasSound ?? false}
          sound={p.sound ?? null}
          onSeek={(x) => seek(timeAt(x))}
        />
      )}
    <div
      ref={bar}
      class="relative h-7 [@media(max-height:720px)]:h-5 rounded-md bg-gray-200 cursor-pointer select-none"
      data-testid="timeline"
      data-from={view.from}
      data-to={view.to}
      onPointerDown={(e) => {
        if (dragging === null) seek(timeAt(e.clientX));
      }}
    >
      {p.inPoint !== null && p.outPoint !== null && p.outPoint > p.inPoint && (
        <div
          class="absolute top-0 bottom-0 bg-blue-200"
          data-testid="timeline-range"
          style={{
            left: pct(p.inPoint),
            width: length(p.inPoint, p.outPoint),
          }}
        />
      )}
      {(p.segments ?? []).map((g, i) => (
        <div
          key={i}
          class={`absolute top-0 rounded-sm ${g.selected ? "h-2.5" : "h-1.5"}`}
          data-testid="timeline-segment"
          style={{
            left: pct(g.start),
            width: length(g.start, g.end),
            background: g.colour,
            opacity: g.selected ? 1 : 0.8,
          }}
        />
      ))}
      {(p.found ?? []).map((f, i) => (
        <div
          key={`found-${i}`}
          class="absolute top-0 bottom-0 min-w-0.5 bg-amber-400/60 pointer-events-none"
          data-testid="timeline-found"
          style={{ left: pct(f.start), width: length(f.start, f.end) }}
        />
      ))}
      {ticks.map((k) => (
        <div
          key={k}
          class="absolute bottom-0 h-2.5 w-px bg-gray-500"
          data-testid="keyframe-tick"
          style={{ left: pct(k) }}
        />
      ))}
      {p.keyframes === null && p.reading !== null && (
        <span
          class="absolute right-2 top-0 bottom-0 flex items-center text-xs text-gray-600 pointer-events-none"
          data-testid="keyframe-reading"
        >
          Reading keyframes… {Math.floor(p.reading * 100)}%
        </span>
      )}
      {handle("in", p.inPoint)}
      {handle("out", p.outPoint)}
      {inView(now) && (
        <div
          class="absolute -top-0.5 -bottom-0.5 w-0.5 bg-orange-600 pointer-events-none"
          data-testid="playhead"
          style={{ left: pct(now) }}
        />
      )}
      {shown < p.duration && (
        <span
          class="absolute left-1 top-0 bottom-0 flex items-center text-xs text-gray-600 pointer-events-none"
          data-testid="timeline-zoom"
        >
          {formatTimecode(view.from)} – {formatTimecode(view.to)}
        </span>
      )}
    </div>
    </div>
  );
}
