// Which tracks a clip can keep, and what the Tracks panel says.
import { formats } from "./formats";
import type { Track } from "./types";

/** The panel is worth showing when the file holds more than one video
 * and one audio track, or anything else (subtitles, covers, fonts...). */
export function hasChoices(tracks: Track[]): boolean {
  const count = (k: string) => tracks.filter((t) => t.kind === k && !t.cover).length;
  return (
    count("video") > 1 ||
    count("audio") > 1 ||
    tracks.some((t) => t.cover || (t.kind !== "video" && t.kind !== "audio"))
  );
}

/** Why the output `ext` cannot take a track by stream copy, or null. */
export function refusal(track: Track, ext: string): string | null {
  const e = ext.toLowerCase();
  if (!track.cannot_copy_into.includes(e)) return null;
  const kinds: Record<string, string> = {
    video: "video",
    audio: "audio",
    subtitle: "subtitles",
    data: "data streams",
    attachment: "attachments",
  };
  const what = `${track.codec.toUpperCase()} ${kinds[track.kind] ?? "streams"}`;
  const instead = formats.video.find((x) => !track.cannot_copy_into.includes(x));
  return `${e.toUpperCase()} cannot hold ${what} by stream copy${
    instead ? `: save as .${instead} to keep them` : ""
  }`;
}

/** The tracks ticked when a file opens: all but covers and those the
 * output cannot hold; no audio when it is to be removed. */
export function defaultTicks(tracks: Track[], ext: string, removeAudio: boolean): number[] {
  return tracks
    .filter(
      (t) =>
        !t.cover && refusal(t, ext) === null && !(removeAudio && t.kind === "audio"),
    )
    .map((t) => t.index);
}

/** One line about a track: "#2 audio · aac · fra · "Français" · stereo · default". */
export function trackLine(t: Track): string {
  const parts: string[] = [`#${t.index}`, t.cover ? "cover picture" : t.kind, t.codec];
  if (t.language && t.language !== "und") parts.push(t.language);
  if (t.title) parts.push(`"${t.title}"`);
  if (t.kind === "audio" && t.channel_layout) parts.push(t.channel_layout);
  if (t.kind === "video" && t.width > 0) parts.push(`${t.width}x${t.height}`);
  if (t.default) parts.push("default");
  return parts.join(" · ");
}

/** Why the exact start cannot be offered for this file, or null. */
export function exactStartRefusal(tracks: Track[] | null, ext: string): string | null {
  if (tracks === null) return "Reading the video's tracks...";
  const video = tracks.find((t) => t.kind === "video" && !t.cover);
  if (!video) return "The file has no video";
  if (video.exact_start_refusal) return video.exact_start_refusal;
  // The output keeps the input's extension.
  const lower = ext.toLowerCase();
  if (!formats.exactStart.includes(lower))
    return `Exact start writes ${exactContainers()} files`;
  const only = formats.exactCodec?.[lower];
  if (only !== undefined && only !== video.codec)
    return `Exact start writes ${containerNames[lower] ?? lower.toUpperCase()} files of ${codecNames[only] ?? only} video; this video is ${video.codec}`;
  return null;
}

const codecNames: Record<string, string> = {
  mpeg4: "MPEG-4 Part 2",
  mpeg2video: "MPEG-2",
};

const containerNames: Record<string, string> = {
  mp4: "MP4",
  mov: "MOV",
  mkv: "MKV",
  webm: "WebM",
  ts: "MPEG-TS",
  mts: "MPEG-TS",
  m2ts: "MPEG-TS",
  mpg: "MPG",
  vob: "VOB",
};

/** The containers the core's table lets an exact start write, by name:
 * "MP4, MOV, MKV, WebM and MPEG-TS". */
export function exactContainers(): string {
  const names = [
    ...new Set(formats.exactStart.map((ext) => containerNames[ext] ?? ext.toUpperCase())),
  ];
  return names.length > 1 ? `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}` : names.join("");
}

/** One frame's length of the main video; a 30 fps guess when unknown. */
export function frameLength(tracks: Track[] | null): number {
  const video = tracks?.find((t) => t.kind === "video" && !t.cover);
  return video && video.frame_rate > 0 ? 1 / video.frame_rate : 1 / 30;
}

/** Whether the main video is stored turned, as phones record portrait. */
export function isTurned(tracks: Track[] | null): boolean {
  const video = tracks?.find((t) => t.kind === "video" && !t.cover);
  return video !== undefined && video.rotation % 360 !== 0;
}

/** The tracks a run takes into `outExt`: undefined when the file offered no
 * choice (a plain file is cut as before), else the ticked ones the output
 * can hold, in order, with why each other was left out. */
export function chosenTracks(
  tracks: Track[] | null,
  ticked: number[],
  outExt: string,
): { tracks: number[] | undefined; left: string[] } {
  if (tracks === null || !hasChoices(tracks)) return { tracks: undefined, left: [] };
  const left: string[] = [];
  const kept = ticked.filter((i) => {
    const t = tracks.find((x) => x.index === i);
    const why = t ? refusal(t, outExt) : "no such track";
    if (why !== null) left.push(`Track ${i} cannot be kept: ${why}`);
    return why === null;
  });
  return { tracks: kept.sort((a, b) => a - b), left };
}
