/** WebKit starts its media framework (GStreamer and its plugins) with the
 * first media element, most of a second on a small machine: a MediaSource
 * opened once in a detached element while the window waits for a file
 * moves that off the first open. The framework stays loaded after. */
export function warmUpPlayer(log: (message: string) => void): void {
  if (typeof MediaSource === "undefined") return;
  const started = performance.now();
  const video = document.createElement("video");
  video.muted = true;
  const source = new MediaSource();
  const url = URL.createObjectURL(source);
  source.addEventListener(
    "sourceopen",
    () => {
      try {
        source.addSourceBuffer('video/mp4; codecs="avc1.42E01E"');
      } catch {
        // The type is only a reason to build the decoding side.
      }
      log(`player warmed up in ${Math.round(performance.now() - started)} ms`);
      URL.revokeObjectURL(url);
      video.removeAttribute("src");
      video.load();
    },
    { once: true },
  );
  video.src = url;
}
