import { useEffect, useRef, useState } from "preact/hooks";
import { thinned } from "./keyframes";
import { coreTime, seekTo } from "./clock";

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
}

const pct = (t: number, d: number) => `${Math.min(100, Math.max(0, (t / d) * 100))}%`;

/** The whole video as a bar: the clip's range, the playhead, a tick per
 * keyframe; a click seeks, the in and out handles drag. */
export function Timeline(p: Props) {
  const bar = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [now, setNow] = useState(0);
  const [dragging, setDragging] = useState<"in" | "out" | null>(null);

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
    return Math.min(p.duration, Math.max(0, ((clientX - r.left) / r.width) * p.duration));
  };
  const seek = (t: number) => {
    const video = p.player.current;
    if (video) seekTo(video, t);
    setNow(t);
  };

  const ticks = thinned(p.keyframes ?? [], p.duration, width);
  const handle = (point: "in" | "out", t: number | null) =>
    t === null ? null : (
      <div
        role="slider"
        aria-label={point === "in" ? "In point handle" : "Out point handle"}
        aria-valuemin={0}
        aria-valuemax={p.duration}
        aria-valuenow={t}
        data-testid={`${point}-handle`}
        class="absolute top-0 bottom-0 w-2 -ml-1 cursor-ew-resize rounded-sm bg-blue-600 touch-none"
        style={{ left: pct(t, p.duration) }}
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
    <div
      ref={bar}
      class="relative h-7 [@media(max-height:720px)]:h-5 rounded-md bg-gray-200 cursor-pointer select-none"
      data-testid="timeline"
      onPointerDown={(e) => {
        if (dragging === null) seek(timeAt(e.clientX));
      }}
    >
      {p.inPoint !== null && p.outPoint !== null && p.outPoint > p.inPoint && (
        <div
          class="absolute top-0 bottom-0 bg-blue-200"
          data-testid="timeline-range"
          style={{
            left: pct(p.inPoint, p.duration),
            width: pct(p.outPoint - p.inPoint, p.duration),
          }}
        />
      )}
      {(p.segments ?? []).map((g, i) => (
        <div
          key={i}
          class={`absolute top-0 rounded-sm ${g.selected ? "h-2.5" : "h-1.5"}`}
          data-testid="timeline-segment"
          style={{
            left: pct(g.start, p.duration),
            width: pct(g.end - g.start, p.duration),
            background: g.colour,
            opacity: g.selected ? 1 : 0.8,
          }}
        />
      ))}
      {ticks.map((k) => (
        <div
          key={k}
          class="absolute bottom-0 h-2.5 w-px bg-gray-500"
          data-testid="keyframe-tick"
          style={{ left: pct(k, p.duration) }}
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
      <div
        class="absolute -top-0.5 -bottom-0.5 w-0.5 bg-orange-600 pointer-events-none"
        data-testid="playhead"
        style={{ left: pct(now, p.duration) }}
      />
    </div>
  );
}
