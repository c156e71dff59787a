import { useEffect, useState } from "preact/hooks";
import { coreTime } from "./clock";
import { formatFrameTime } from "./format";

const EVENTS = ["timeupdate", "seeked", "play", "pause", "loadedmetadata"];

/** Where the playhead is, to the millisecond, and the frame it shows
 * (from 0, at the video's rate); followed frame by frame while it plays. */
export function Readout(p: { player: { current: HTMLVideoElement | null }; rate: number | null }) {
  const [t, setT] = useState(0);
  useEffect(() => {
    const video = p.player.current;
    if (!video) return;
    let frame = 0;
    const tick = () => {
      setT(coreTime(video));
      if (!video.paused) frame = requestAnimationFrame(tick);
    };
    const moved = () => {
      cancelAnimationFrame(frame);
      tick();
    };
    for (const e of EVENTS) video.addEventListener(e, moved);
    moved();
    return () => {
      cancelAnimationFrame(frame);
      for (const e of EVENTS) video.removeEventListener(e, moved);
    };
  }, [p.player.current]);
  const n = p.rate !== null && p.rate > 0 ? Math.floor(t * p.rate + 1e-6) : null;
  return (
    <div
      class="shrink-0 font-mono text-sm tabular-nums text-gray-700 [@media(max-height:720px)]:text-xs"
      data-testid="readout"
    >
      {formatFrameTime(t)}
      {n !== null && <span class="text-gray-500"> · frame {n}</span>}
    </div>
  );
}
