import type { ComponentChildren, Ref } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { previewBytesDirect, previewPart } from "./bridge";
import { inputExtension, numberText, propertiesLine } from "./format";
import { formats } from "./formats";
import { RefreshIcon } from "./icons";
import { logToCore } from "./log";
import { type PreviewPlan, SegmentFeeder } from "./segments";
import type { VideoInfo } from "./types";
import { coreTime, seekTo, setClockOffset } from "./clock";

interface Props {
  url: string;
  /** Beside the file's properties: where the playhead is. */
  readout?: ComponentChildren;
  /** The core's segments, when the file takes that path. */
  preview: PreviewPlan | null;
  /** How far the player's clock runs ahead of the core's. */
  clockOffset: number;
  info: VideoInfo | null;
  /** The video is stored turned (a rotation in its display matrix). */
  turned: boolean;
  player: Ref<HTMLVideoElement>;
  /** The player's duration once its metadata is in. */
  onDuration: (d: number) => void;
  /** Why the player cannot show the file ("no decoder for its format is
   * installed"), when it says so. */
  error: string | null;
  /** Where the core's still stands in for the player that cannot show it. */
  stillAt: number;
  onError: (why: string) => void;
  onChange: () => void;
  /** On the direct path, the sound to hear: its place among the file's
   * sound tracks (null: the player's own choice). */
  soundAt?: number | null;
}

/** The player's sound tracks, where it lists them (WebKit does). */
type WithTracks = HTMLVideoElement & {
  audioTracks?: { length: number; [i: number]: { enabled: boolean } };
};

/** Only the sound at `at` plays. */
function hearOnly(el: HTMLVideoElement, at: number) {
  const list = (el as WithTracks).audioTracks;
  if (!list || at >= list.length) return;
  for (let i = 0; i < list.length; ++i) list[i].enabled = i === at;
}

/** Whether the player must download the file at `url` to seek in it to
 * the frame. */
function downloads(url: string): boolean {
  const ext = inputExtension(decodeURIComponent(url)).toLowerCase();
  return formats.seeksDownloaded?.includes(ext) ?? false;
}

/** How long the player may take to show its first frame before the page
 * says it is still loading. */
const SLOW_PREVIEW_MS = 3000;

/** What the player area says while the first frame is slow to come. */
function slowNote(info: VideoInfo | null, preview: PreviewPlan | null): string {
  const ext = info?.file_name.split(".").pop()?.toLowerCase() ?? "";
  const why = preview === null && formats.unindexed.includes(ext)
    ? ": large MPEG-TS and FLV files are read to their end first"
    : "";
  return `The preview is still loading${why}. The in and out points can be typed in the cards below meanwhile.`;
}

const reasons: Record<number, string> = {
  1: "loading it was stopped",
  2: "it could not be read",
  3: "it could not be decoded",
  4: "no decoder for its format is installed",
};

/** What the player area says when the player cannot show the file: the
 * codec once the probe has named it. */
function cannotShow(info: VideoInfo | null, why: string): string {
  const what = info ? `this ${info.codec} video` : "this video";
  return `The preview cannot show ${what}: ${why}. Type the in and out points in the cards below; the trim does not need the preview.`;
}

/** The frame at `at`, decoded by the core, where the player shows none;
 * nothing when the core cannot decode it either. */
function Still({ url, at }: { url: string; at: number }) {
  const src = `${url}?preview=frame:${at.toFixed(3)}`;
  const [failed, setFailed] = useState<string | null>(null);
  if (failed === src) return null;
  return (
    <>
      <img
        src={src}
        alt={`The frame at ${at.toFixed(2)} s`}
        class="max-h-40 max-w-full object-contain"
        data-testid="player-still"
        onError={() => setFailed(src)}
      />
      <p class="text-xs text-gray-300">The picture is the frame at the in point, decoded by the core.</p>
    </>
  );
}

/** The video player, its "Change video" button and the properties line. */
export function Player(props: Props) {
  const { url, preview, info, player, onDuration, onChange } = props;
  // The picture's size as shown: a rotated phone video's is the probe's
  // turned a quarter.
  const [shown, setShown] = useState<{ width: number; height: number } | null>(
    null,
  );
  const element = () =>
    (player as { current: HTMLVideoElement | null }).current;

  // WebKit may draw a turned video's first frame before it has read the
  // turn, and then keeps that frame squeezed and unturned until the
  // picture changes; a seek by a microsecond draws it again, upright.
  const redrawn = useRef(false);
  const redrawTurned = () => {
    const el = element();
    if (!el || redrawn.current || !props.turned) return;
    if (el.readyState < HTMLMediaElement.HAVE_CURRENT_DATA || !el.paused) return;
    redrawn.current = true;
    el.currentTime = el.currentTime + 1e-6;
  };
  useEffect(() => {
    redrawn.current = false;
  }, [url]);

  // WebKit's MediaSource now and then refuses a segment it takes on
  // another run ("Failed to push buffer"): the player starts once more on
  // a new element, where it stood.
  const [again, setAgain] = useState<string | null>(null);
  const restarted = again === url;
  const resumeAt = useRef<number | null>(null);

  // Set before any seek: the element is new with each URL and restart.
  useLayoutEffect(() => {
    const el = element();
    if (el) setClockOffset(el, props.clockOffset);
  }, [url, props.clockOffset, restarted]);

  // On the segment path the player plays a MediaSource the core fills.
  // A new plan for the same file (another sound) goes on where it stood.
  const left = useRef<{ url: string; at: number } | null>(null);
  useEffect(() => {
    const el = element();
    if (!el || preview === null) return;
    if (left.current?.url === url && left.current.at > 0) {
      resumeAt.current = left.current.at;
      // The new source starts at zero, where its feeder must begin: the
      // element is emptied first, or it would still stand at the old time.
      el.removeAttribute("src");
      el.load();
    }
    left.current = null;
    const feeder = new SegmentFeeder(
      el,
      url,
      preview,
      (m) => logToCore("preview", m),
      previewBytesDirect() ? previewPart : null,
    );
    el.src = feeder.objectUrl;
    return () => {
      // Where it stood, before the feeder lets the element go.
      left.current = el.readyState > 0 ? { url, at: coreTime(el) } : null;
      feeder.close();
    };
  }, [url, preview, restarted]);
  useEffect(redrawTurned, [props.turned]);
  const soundAt = props.soundAt ?? null;
  useEffect(() => {
    const el = element();
    if (el && preview === null && soundAt !== null) hearOnly(el, soundAt);
  }, [url, preview, soundAt]);

  // A preview that takes long says so, instead of a black box.
  const [slow, setSlow] = useState(false);
  const loaded = useRef(false);
  const failed = useRef(props.error !== null);
  failed.current = props.error !== null;
  useEffect(() => {
    loaded.current = false;
    setSlow(false);
    const timer = setTimeout(() => {
      if (loaded.current || failed.current) return;
      logToCore("video", `No first frame after ${SLOW_PREVIEW_MS / 1000} s`);
      setSlow(true);
    }, SLOW_PREVIEW_MS);
    return () => clearTimeout(timer);
  }, [url]);
  const onLoadedData = () => {
    logToCore("video", "loadeddata fired (the first frame is in)");
    loaded.current = true;
    setSlow(false);
    redrawTurned();
    // Not before the first frame is in: a seek at the metadata, with the
    // head still going in, hung WebKit's whole page.
    const el = element();
    if (el && resumeAt.current !== null) {
      if (resumeAt.current > 0) seekTo(el, resumeAt.current);
      resumeAt.current = null;
    }
  };

  // Clicking the player's controls leaves the focus there, where I and O
  // would not reach the page; it is given back shortly after.
  const releaseFocus = () => {
    setTimeout(() => {
      const el = element();
      const active = document.activeElement;
      if (el && active && (active === el || el.contains(active))) {
        (active as HTMLElement).blur();
      }
    }, 150);
  };

  const onMetadata = () => {
    const el = element();
    if (!el) return;
    logToCore("video", "loadedmetadata fired");
    if (preview === null && soundAt !== null) hearOnly(el, soundAt);
    if (el.videoWidth > 0 && el.videoHeight > 0)
      setShown({ width: el.videoWidth, height: el.videoHeight });
    let d = el.duration;
    logToCore("video", `Duration: ${numberText(d)}s, readyState: ${el.readyState}`);
    // A stream the player cannot measure reports Infinity; the probe knows.
    if (d === Infinity && info) d = info.duration_secs;
    onDuration(d);
  };

  const onError = () => {
    const err = element()?.error;
    if (err) {
      logToCore(
        "ERROR",
        `Video element error: code=${err.code}, message="${err.message}"`,
      );
    } else {
      logToCore("ERROR", "Video element error (no details)");
    }
    const el = element();
    if (preview !== null && !restarted && el) {
      logToCore("video", "The player failed; it starts once more");
      resumeAt.current = coreTime(el);
      setAgain(url);
      return;
    }
    // The sentence is made where it shows: the probe may answer later.
    props.onError(reasons[err?.code ?? 0] ?? "it failed");
  };

  return (
    <div class="flex min-h-0 flex-1 flex-col gap-1.5">
      <div class="relative min-h-24 flex-1 overflow-hidden rounded-lg bg-black" data-testid="player">
        <video
          key={restarted ? `${url}#again` : url}
          ref={player}
          src={preview === null ? url : undefined}
          // Reading a file itself, WebKit's player otherwise downloads all
          // of it beside the first frame and every seek (the bench's AVI:
          // 54-63 MB before its first frame, 30-36 so); but an AVI it
          // streams seeks to the keyframe before the target.
          preload={preview === null ? (downloads(url) ? "auto" : "metadata") : undefined}
          controls
          // The box takes what the window leaves; the picture keeps its
          // proportions inside it, a portrait one between bars.
          class="absolute inset-0 h-full w-full object-contain"
          onLoadedMetadata={onMetadata}
          onLoadedData={onLoadedData}
          onError={onError}
          onCanPlay={() => logToCore("video", "canplay fired")}
          onStalled={() => logToCore("video", "stalled")}
          onSuspend={() => logToCore("video", "suspend")}
          onWaiting={() => logToCore("video", "waiting")}
          onPlay={releaseFocus}
          onPause={releaseFocus}
          onSeeked={(e) => {
            logToCore(
              "video",
              `seeked to ${numberText(coreTime(e.currentTarget as HTMLVideoElement))}s`,
            );
            releaseFocus();
          }}
          onMouseUp={releaseFocus}
        />
        {slow && props.error === null && (
          <div
            class="absolute inset-0 flex items-center justify-center rounded-lg bg-gray-900/85 p-6 text-center text-sm text-white"
            data-testid="player-loading"
          >
            {slowNote(info, preview)}
          </div>
        )}
        {props.error !== null && (
          <div class="absolute inset-0 flex flex-col items-center justify-center gap-2 overflow-y-auto rounded-lg bg-gray-900 p-4 text-center text-sm text-white">
            <Still url={url} at={props.stillAt} />
            <p data-testid="player-error">{cannotShow(info, props.error)}</p>
          </div>
        )}
        <button
          type="button"
          class="absolute top-2 right-2 flex items-center gap-1.5 rounded-full bg-white/90 hover:bg-white text-xs font-medium text-gray-700 py-1.5 px-3 border border-gray-200 shadow-sm transition-colors"
          onClick={onChange}
        >
          <RefreshIcon class="w-3.5 h-3.5" />
          Change video
        </button>
      </div>
      {(info || props.readout) && (
        <div class="flex shrink-0 items-center justify-between gap-3">
          <p class="min-w-0 truncate text-xs text-gray-500" data-testid="properties">
            {info && propertiesLine(shown ? { ...info, ...shown } : info)}
          </p>
          {props.readout}
        </div>
      )}
    </div>
  );
}
