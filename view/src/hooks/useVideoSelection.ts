import { Channel, invoke, mediaUrl, openDialog } from "../bridge";
import { formats, formatsRead } from "../formats";
import { logToCore } from "../log";
import { madeMs, partName, type PreviewPlan } from "../segments";
import { running } from "../model";
import type { ViewStore } from "../state";
import type { KeyframeMessage } from "../types";

/** How the core will feed the player: its segments, or null for the file
 * itself (also when the plan cannot be read); how far the player's clock
 * runs ahead of the core's (a player reading the file may count from
 * elsewhere than the file's start); the log's line. */
export async function readPreviewPlan(
  url: string,
  sound?: number,
): Promise<{ plan: PreviewPlan | null; offset: number; line: string }> {
  try {
    // A core that cannot answer in time leaves the player to the file.
    const r = await fetch(`${url}?preview=${partName({ sound }, "plan")}`, {
      signal: AbortSignal.timeout(10000),
    });
    if (!r.ok) return { plan: null, offset: 0, line: `direct: ${await r.text()}` };
    const plan = { ...((await r.json()) as PreviewPlan), sound };
    const made = madeMs(r.headers.get("Server-Timing"));
    const segments = plan.path === "segments";
    const offset = segments || !Number.isFinite(plan.clock_offset) ? 0 : plan.clock_offset!;
    return {
      plan: segments ? plan : null,
      offset,
      line:
        `${plan.path}: ${plan.reason}${offset !== 0 ? ` (its clock starts at ${offset}s)` : ""}` +
        (made !== null ? ` (planned in ${Math.round(made)} ms)` : ""),
    };
  } catch (e) {
    return { plan: null, offset: 0, line: `direct: the plan could not be read: ${String(e)}` };
  }
}

/** How long the probe waits for the player's plan at most. */
const PROBE_AFTER_MS = 1000;

/** Picking a video: the open dialog, the probe and the player's URL. */
export function useVideoSelection({ current, dispatch }: ViewStore) {
  // The tracks and the keyframes come after the probe, each on its own:
  // the page works without them.
  const readStreams = (path: string, selection: number) => {
    const fresh = () => selection === current.current.file.selection;
    invoke("probe_tracks", { filePath: path })
      .then((tracks) => {
        if (!Array.isArray(tracks) || !fresh()) return;
        logToCore("tracks", `${tracks.length} tracks`);
        dispatch({ type: "tracks", selection, tracks });
      })
      .catch((e) => logToCore("tracks", `probe_tracks failed: ${String(e)}`));
    const channel = new Channel<KeyframeMessage>((m) => {
      if (m.status === "reading")
        dispatch({ type: "keyframes read", selection, progress: m.progress });
      else if (fresh()) logToCore("keyframes", m.error);
    });
    invoke("probe_keyframes", { filePath: path }, channel)
      .then((keyframes) => {
        if (Array.isArray(keyframes) && fresh()) logToCore("keyframes", `${keyframes.length} keyframes`);
        dispatch({
          type: "keyframes",
          selection,
          keyframes: Array.isArray(keyframes) ? keyframes : null,
        });
      })
      .catch((e) => {
        logToCore("keyframes", `probe_keyframes failed: ${String(e)}`);
        dispatch({ type: "keyframes", selection, keyframes: null });
      })
      .finally(() => channel.close());
  };

  /** Opens the open dialog's choice, or a file dropped on the window;
   * with `keepList`, beside the list's other files. */
  return async function selectVideo(dropped?: string, keepList = false) {
    const source = dropped === undefined ? "dialog" : "drop";
    if (running(current.current.run)) {
      logToCore(source, "Not opened: a trim is running");
      return;
    }
    let path: string | null;
    if (dropped !== undefined) {
      path = dropped;
    } else {
      logToCore("dialog", "Opening file picker...");
      try {
        await formatsRead();
        path = await openDialog({
          multiple: false,
          filters: [{ name: "Video", extensions: formats.video }],
        });
      } catch (e) {
        logToCore("ERROR", `open dialog failed: ${String(e)}`);
        return;
      }
      if (path === null || path === undefined) {
        logToCore("dialog", "Cancelled");
        return;
      }
    }
    logToCore(source, `Selected: ${path} (type: ${typeof path})`);
    const before = current.current.file.selection;
    dispatch({ type: "selection started", path, keepList });
    const selection = current.current.file.selection;
    // A trim started while the dialog was open.
    if (selection === before) {
      logToCore(source, "Not opened: a trim is running");
      return;
    }
    const failed = (what: string) => (e: unknown) => {
      const error = String(e);
      logToCore("ERROR", `${what} failed: ${error}`);
      dispatch({ type: "selection failed", selection, error });
    };
    // The player starts as soon as the core has said how to feed it.
    const player = mediaUrl(path).then(async (url) => {
      const { plan, offset, line } = await readPreviewPlan(url);
      logToCore("videoSrc", `mediaUrl result: ${url}`);
      logToCore("preview", line);
      dispatch({ type: "player url", selection, url, preview: plan, clockOffset: offset });
      return url;
    });
    player.catch(failed("media_url"));
    // The probe is another FFmpeg run: it waits for the plan (a second at
    // most), which the player's first frame waits on, rather than share
    // the processors with it.
    await Promise.race([player.catch(() => null), new Promise((r) => setTimeout(r, PROBE_AFTER_MS))]);
    if (selection !== current.current.file.selection) return;
    logToCore("probe", `Invoking probe_video for: ${path}`);
    try {
      const info = await invoke("probe_video", { filePath: path });
      logToCore("probe", info);
      if (selection !== current.current.file.selection) return;
      dispatch({ type: "probe answered", selection, info });
      readStreams(path, selection);
    } catch (e) {
      failed("probe_video")(e);
      return;
    }
    // What the media server answers for the file, for the log.
    const url = await player.catch(() => null);
    if (url === null) return;
    try {
      const r = await fetch(url, { method: "HEAD" });
      logToCore(
        "asset-fetch",
        `status=${r.status}, ok=${r.ok}, type=${r.headers.get("content-type")}, length=${r.headers.get("content-length")}`,
      );
    } catch (e) {
      logToCore("asset-fetch", `FAILED: ${String(e)}`);
    }
  };
}
