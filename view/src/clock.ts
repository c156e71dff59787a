// The player's clock against the core's. The core counts from the file's
// start; a player reading the file itself counts as its demuxer does (an
// MP4 that starts at 10 s is at 10 s in the player), so the two may
// differ by the file's start; the core's plan says by how much. The
// segments come on the core's clock already.

const offsets = new WeakMap<HTMLMediaElement, number>();

/** How far the player's clock runs ahead of the core's, in seconds. */
export function setClockOffset(video: HTMLMediaElement, secs: number) {
  offsets.set(video, secs);
}

const offsetOf = (video: HTMLMediaElement) => offsets.get(video) ?? 0;

/** Where the player stands, on the core's clock. */
export function coreTime(video: HTMLMediaElement): number {
  return video.currentTime - offsetOf(video);
}

/** Shows the frame at `t` on the core's clock. */
export function seekTo(video: HTMLMediaElement, t: number) {
  video.currentTime = t + offsetOf(video);
}
