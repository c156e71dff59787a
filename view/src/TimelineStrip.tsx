import { useEffect, useRef, useState } from "preact/hooks";
import { peakBetween, useThumbnails, useWaveform } from "./hooks/useTimelinePictures";
import type { View } from "./zoom";

// The pictures' height (the CSS's h-10). A window lower than 560 px shows
// none: its player would have no height left.
const PICTURE_HEIGHT = 40;

interface Props {
  path: string | null;
  duration: number;
  view: View;
  width: number;
  /** The picture's width over its height, as shown. */
  aspect: number;
  hasSound: boolean;
  sound: number | null;
  onSeek: (clientX: number) => void;
}

/** Whether the window is tall enough for the strip, followed as it
 * changes. */
const TALL = "(min-height: 561px)";
function useTall(): boolean {
  const [tall, setTall] = useState(() => window.matchMedia(TALL).matches);
  useEffect(() => {
    const query = window.matchMedia(TALL);
    const changed = () => setTall(query.matches);
    query.addEventListener("change", changed);
    return () => query.removeEventListener("change", changed);
  }, []);
  return tall;
}

/** Above the timeline's bar: the keyframes' pictures along the part in
 * view, and under them the sound's outline; nothing, and nothing asked of
 * the core, in a window too low for them. A click seeks. */
export function TimelineStrip(p: Props) {
  return useTall() ? <Strip {...p} /> : null;
}

function Strip(p: Props) {
  const slot = Math.max(16, Math.round(PICTURE_HEIGHT * (p.aspect > 0 ? p.aspect : 16 / 9)));
  const { thumbs, answered } = useThumbnails(p.path, p.view, p.width, slot, PICTURE_HEIGHT);
  // The sound's outline decodes the whole file on every core: asked once
  // the strip's first pictures are in, which it would otherwise hold up.
  const sound = useWaveform(
    p.hasSound && answered === p.path ? p.path : null,
    p.duration,
    p.view,
    p.width,
    p.sound,
  );
  const canvas = useRef<HTMLCanvasElement>(null);
  const shown = p.view.to - p.view.from;
  useEffect(() => {
    const c = canvas.current;
    if (!c || p.width <= 0) return;
    const scale = window.devicePixelRatio || 1;
    c.width = Math.round(p.width * scale);
    c.height = Math.max(1, Math.round(c.clientHeight * scale));
    const g = c.getContext("2d");
    if (!g) return;
    g.clearRect(0, 0, c.width, c.height);
    g.fillStyle = getComputedStyle(c).color;
    const mid = c.height / 2;
    for (let x = 0; x < c.width; ++x) {
      const from = p.view.from + (x / c.width) * shown;
      const to = p.view.from + ((x + 1) / c.width) * shown;
      const peak = peakBetween([sound.part, sound.whole], from, to);
      if (peak === null) continue;
      const top = mid - peak[1] * mid;
      g.fillRect(x, top, 1, Math.max(1, mid - peak[0] * mid - top));
    }
  }, [sound.part, sound.whole, p.view.from, p.view.to, p.width]);
  return (
    <div
      class="relative overflow-hidden rounded-md bg-black select-none cursor-pointer"
      data-testid="timeline-strip"
      onPointerDown={(e) => p.onSeek(e.clientX)}
    >
      <div class="relative h-10">
        {thumbs.map((t) => (
          <img
            key={t.at}
            src={t.picture}
            alt=""
            draggable={false}
            data-testid="timeline-thumbnail"
            class="absolute top-0 h-full object-cover"
            style={{
              left: `${((t.at - p.view.from) / shown) * 100}%`,
              width: `${slot}px`,
            }}
          />
        ))}
      </div>
      {p.hasSound && (
        <canvas
          ref={canvas}
          class="block h-6 w-full text-sky-400"
          data-testid="timeline-waveform"
        />
      )}
    </div>
  );
}
