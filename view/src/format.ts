// Number texts of the page. toFixed takes the nearer decimal of the exact
// binary value and, for an exact half, the larger one.

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "1h 2m 5s", "2m 5s" or "5s"; nothing padded: a time left. */
export function formatDurationWords(s: number): string {
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const x = Math.floor(s % 60);
  if (h > 0) return `${h}h ${m}m ${x}s`;
  if (m > 0) return `${m}m ${x}s`;
  return `${x}s`;
}

const frames = (n: number) => `${n} ${n === 1 ? "frame" : "frames"}`;

/** What a cut at the exact frames does, by the frames it encodes at its
 * start and at its end: "encoding 12 frames at each end, copying the
 * rest". */
export function encodingWords([head, tail]: [number, number]): string {
  if (head === 0 && tail === 0) return "no frame needs encoding, copying it all";
  const what =
    head === tail
      ? `${frames(head)} at each end`
      : tail === 0
        ? `${frames(head)} at the start`
        : head === 0
          ? `${frames(tail)} at the end`
          : `${frames(head)} at the start and ${tail} at the end`;
  return `encoding ${what}, copying the rest`;
}

/** The seconds left by the share done so far, once there is enough of it
 * to tell (2% and a second); null before. */
export function timeLeft(fraction: number, elapsedSecs: number): number | null {
  if (!(fraction > 0.02) || !(fraction < 1) || elapsedSecs < 1) return null;
  return (elapsedSecs * (1 - fraction)) / fraction;
}

/** A length as "h:mm:ss.mmm" ("0:00:07.250", "2:00:00.000"). */
export function formatDuration(s: number): string {
  const ms = Math.round(Math.max(0, s) * 1000);
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor((ms % 3_600_000) / 60_000);
  const x = Math.floor((ms % 60_000) / 1000);
  return `${h}:${pad2(m)}:${pad2(x)}.${String(ms % 1000).padStart(3, "0")}`;
}

/** "HH:MM:SS.cc", hundredths cut; "--:--:--" for none. */
export function formatTimecode(s: number | null): string {
  if (s === null || Number.isNaN(s)) return "--:--:--";
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const x = Math.floor(s % 60);
  const c = Math.floor((s % 1) * 100);
  return `${pad2(h)}:${pad2(m)}:${pad2(x)}.${pad2(c)}`;
}

/** "HH:MM:SS.mmm", to the millisecond, for frame times. */
export function formatFrameTime(s: number): string {
  const ms = Math.round(s * 1000);
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor((ms % 3_600_000) / 60_000);
  const x = Math.floor((ms % 60_000) / 1000);
  return `${pad2(h)}:${pad2(m)}:${pad2(x)}.${String(ms % 1000).padStart(3, "0")}`;
}

/** Shortest text that reads back to the same number ("12.5", "60", "NaN"). */
export function numberText(n: number): string {
  return String(n);
}

export function sizeMegabytes(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(1);
}

export function propertiesLine(info: {
  file_size_bytes: number;
  codec: string;
  width: number;
  height: number;
  duration_secs: number;
}): string {
  return `${sizeMegabytes(info.file_size_bytes)} MB | ${info.codec} | ${info.width}x${info.height} | ${formatDuration(info.duration_secs)}`;
}

/** The extension of the input's file name, "mp4" when it has none. */
export function inputExtension(path: string): string {
  const name = path.slice(
    Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1,
  );
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot + 1) : "";
  return ext === "" ? "mp4" : ext;
}

/** The folder of a path, without its last separator; "" when it has none. */
export function inputFolder(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? path.slice(0, 1) : "";
}

export function proposedName(fileName: string, removeAudio: boolean): string {
  return `${removeAudio ? "trimmed-no-audio" : "trimmed"}-${fileName}`;
}

export function trimLabel(
  isTrimming: boolean,
  clipLength: number | null,
  exactFrames = false,
) {
  if (isTrimming) return "Trimming...";
  const how = exactFrames ? "Exact Frames" : "Lossless";
  if (clipLength !== null && clipLength > 0)
    return `Trim ${clipLength.toFixed(1)}s Clip (${how})`;
  return `Trim Video (${how})`;
}

/** Fill width of the progress bar in percent, halves upward. */
export function barPercent(progress: number): number {
  return Math.round(progress * 100);
}

export function tipUrl(host: string): string {
  return `https://${host}/.netlify/functions/tip?return=https://${host}`;
}
