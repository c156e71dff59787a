import { invoke } from "./bridge";

/** WebKit builds its media framework with the first media element and its
 * decoding side with the first picture it shows: most of a second on a
 * small machine. A clip of two tiny frames, made by the core, played once
 * in a detached element while the window waits for a file moves that off
 * the first open. Both stay built after. */
export async function warmUpPlayer(log: (message: string) => void): Promise<void> {
  if (typeof MediaSource === "undefined") return;
  const started = performance.now();
  let clip: { mime: string; clip: string } | null;
  try {
    clip = await invoke("preview_warm_up");
  } catch (e) {
    log(`no warm-up clip: ${String(e)}`);
    return;
  }
  if (clip === null || typeof clip.clip !== "string") return;
  const bytes = Uint8Array.from(atob(clip.clip), (c) => c.charCodeAt(0));
  const mime = clip.mime;
  const video = document.createElement("video");
  video.muted = true;
  const source = new MediaSource();
  const url = URL.createObjectURL(source);
  let finished = false;
  const done = (what: string) => {
    // Letting the clip go may itself raise an error on the element.
    if (finished) return;
    finished = true;
    log(`player warmed up${what} in ${Math.round(performance.now() - started)} ms`);
    URL.revokeObjectURL(url);
    video.removeAttribute("src");
    video.load();
  };
  video.addEventListener("loadeddata", () => done(""), { once: true });
  video.addEventListener("error", () => done(" (the clip failed)"), { once: true });
  source.addEventListener(
    "sourceopen",
    () => {
      try {
        source.addSourceBuffer(mime).appendBuffer(bytes);
      } catch (e) {
        done(` (the clip was refused: ${String(e)})`);
      }
    },
    { once: true },
  );
  video.src = url;
}
