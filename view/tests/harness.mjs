// Runs the built page in headless Chromium against a fake of the desktop
// shell that speaks the same wire: window.webkit.messageHandlers.snipwright
// answers {"ok"}/{"err"} texts, and the test calls
// window.__snipwright.emit/deliver as the shell would.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const dist =
  process.env.VIEW_DIST ?? path.resolve(here, "../../build/view-dist");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "snip-page-"));

/** Generated clips of exactly 10 seconds, served with byte ranges:
 * landscape (the default), portrait and square. */
const clips = {};
for (const [name, size] of [
  ["holiday.webm", "320x240"],
  ["portrait.webm", "180x320"],
  ["square.webm", "240x240"],
]) {
  clips[name] = path.join(work, name);
  execFileSync(process.env.FFMPEG ?? "ffmpeg", [
    "-v", "error", "-f", "lavfi", "-i", `testsrc=size=${size}:rate=25`,
    // One thread: libvpx's workers spin while they wait, and several
    // test files make their clips at once.
    "-t", "10", "-c:v", "libvpx", "-deadline", "realtime", "-threads", "1", clips[name],
  ]);
}
export const clip = clips["holiday.webm"];
const cli = process.env.SNIP_CLI ?? path.resolve(here, "../../build/snipwright-cli");
/** The core's own table of containers, as the real CLI answers it. */
export const FORMATS = JSON.parse(execFileSync(cli, ["get_formats"], { encoding: "utf8" }));

/** The real core's warm-up clip for the player. */
export const warmUpClip = () =>
  JSON.parse(execFileSync(cli, ["preview_warm_up"], { encoding: "utf8" }));

/** The real core's "done" after a stream copy of `name` from `start` to
 * `end`: what it read back, with the clip's pictures. */
export function realDone(start, end, name = "holiday.webm") {
  const request = {
    inputPath: clips[name],
    outputPath: path.join(work, `${start}-${end}-${name}`),
    startSecs: start,
    endSecs: end,
    removeAudio: false,
    pictures: true,
  };
  const lines = execFileSync(cli, ["trim_video", JSON.stringify(request)], { encoding: "utf8" });
  const done = lines.split("\n").find((l) => l.includes('"status":"done"'));
  if (!done) throw new Error(`the CLI's trim did not finish: ${lines}`);
  return JSON.parse(done);
}
// Bytes no decoder reads, for the player's error path.
clips["broken.webm"] = path.join(work, "broken.webm");
fs.writeFileSync(clips["broken.webm"], Buffer.alloc(4096, 7));

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

/** Media a test answers itself: name -> (url, req, res) => void. */
export const routes = new Map();
/** The core's plan for a clip, where a test sets one: name -> plan. */
export const plans = new Map();
/** Milliseconds a file's plan is held back, by name. */
export const planDelays = new Map();

const server = http.createServer(async (req, res) => {
  const url = new URL(req.url, "http://x");
  const name = url.pathname.startsWith("/media/") ? url.pathname.slice(7) : "";
  if (routes.has(name)) {
    routes.get(name)(url, req, res);
    return;
  }
  // A player reading a large file whose first frame is slow to come: the
  // page's own HEAD is answered, the player's reads never are.
  if (name === "stalled.ts") {
    if (url.searchParams.get("preview") === "plan") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ path: "direct", reason: "the segments are not made here" }));
    } else if (req.method === "HEAD") {
      res.writeHead(200, { "Content-Length": 1 << 30 }).end();
    }
    return;
  }
  // The core's still frame (for a file the player cannot show): FFmpeg's
  // frame of the landscape clip at that time.
  const frame = /^frame:(\d+(\.\d+)?)$/.exec(url.searchParams.get("preview") ?? "");
  if (Object.hasOwn(clips, name) && frame) {
    const jpeg = execFileSync(process.env.FFMPEG ?? "ffmpeg", [
      "-v", "error", "-ss", frame[1], "-i", clips["holiday.webm"], "-frames:v", "1",
      "-c:v", "mjpeg", "-f", "image2pipe", "-",
    ]);
    res.writeHead(200, { "Content-Type": "image/jpeg" }).end(jpeg);
    return;
  }
  // The core's plan for the player: these clips play directly.
  if (Object.hasOwn(clips, name) && url.searchParams.get("preview") === "plan") {
    await new Promise((r) => setTimeout(r, planDelays.get(name) ?? 0));
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(
      JSON.stringify(plans.get(name) ?? { path: "direct", reason: "the player reads the file's index" }),
    );
    return;
  }
  if (Object.hasOwn(clips, name)) {
    const data = fs.readFileSync(clips[name]);
    const m = /bytes=(\d+)-(\d*)/.exec(req.headers.range ?? "");
    res.setHeader("Accept-Ranges", "bytes");
    res.setHeader("Content-Type", "video/webm");
    if (m) {
      const first = Number(m[1]);
      const last = m[2] ? Math.min(Number(m[2]), data.length - 1) : data.length - 1;
      res.writeHead(206, { "Content-Range": `bytes ${first}-${last}/${data.length}` });
      res.end(req.method === "HEAD" ? undefined : data.subarray(first, last + 1));
    } else {
      res.writeHead(200, { "Content-Length": data.length });
      res.end(req.method === "HEAD" ? undefined : data);
    }
    return;
  }
  const file = path.join(dist, url.pathname === "/" ? "index.html" : url.pathname);
  if (!file.startsWith(dist) || !fs.existsSync(file)) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" });
  res.end(fs.readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
export const origin = `http://127.0.0.1:${server.address().port}`;
export const mediaUrl = `${origin}/media/holiday.webm`;
export const mediaUrlOf = (name) => `${origin}/media/${name}`;

export const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: [
    "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--autoplay-policy=no-user-gesture-required",
  ],
});

export async function closeAll() {
  await browser.close();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
}

export const INFO = {
  duration_secs: 10.0,
  codec: "vp8",
  width: 320,
  height: 240,
  file_size_bytes: 1572864,
  file_name: "holiday.webm",
};

/**
 * Opens the page with a fake shell. `handlers[cmd](args, call)` returns the
 * answer value, or throws a string to fail the call; it may return a
 * promise. "get_formats" answers the core's table; other commands without
 * a handler answer null.
 */
export async function openPage(handlers = {}, { beforeLoad, colorScheme = "light" } = {}) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, colorScheme });
  const calls = [];
  await page.exposeFunction("__fakeShell", async (text) => {
    const { cmd, args, channel } = JSON.parse(text);
    const call = { cmd, args, channel };
    calls.push(call);
    try {
      const h = handlers[cmd] ?? (cmd === "get_formats" ? () => FORMATS : undefined);
      const value = h ? await h(args, call) : null;
      return JSON.stringify({ ok: value === undefined ? null : value });
    } catch (e) {
      return JSON.stringify({ err: String(e) });
    }
  });
  await page.addInitScript(() => {
    window.webkit = {
      messageHandlers: {
        snipwright: { postMessage: (text) => window.__fakeShell(text) },
      },
    };
  });
  if (beforeLoad) await page.addInitScript(beforeLoad);
  await page.goto(`${origin}/`);
  // The page asks for the log's path in the same step as it starts to
  // listen for the shell's events: after that call, an event is heard.
  await until(() => calls.some((c) => c.cmd === "get_log_path"), "the page to listen");
  const logs = () =>
    calls.filter((c) => c.cmd === "write_log").map((c) => c.args.message);
  return { page, calls, logs };
}

/** Handlers for a user who picks the clip and whose probe answers INFO. */
export function pickingHandlers(extra = {}) {
  return {
    get_log_path: () => "/home/me/.local/share/com.snipwright.desktop/logs/debug.log",
    "shell:dialog_open": () => "/videos/holiday.webm",
    probe_video: () => INFO,
    "shell:media_url": () => mediaUrl,
    ...extra,
  };
}

/** Waits until `predicate()` holds, polling (no fixed sleeps). */
export async function until(predicate, what = "condition", ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** Selects the clip and waits for the trim-point section. */
export async function selectClip(page) {
  await page.getByRole("button", { name: /Select Video File/ }).click();
  await page.getByTestId("trim-section").waitFor();
}

/** Seeks the player and waits for its "seeked". A player without its
 * metadata yet takes the time as where to start, with no seek: the seek
 * waits for the metadata first. */
export async function seek(page, t) {
  await until(
    () => page.evaluate(() => document.querySelector("video")?.readyState >= 1),
    "the player's metadata",
  );
  await page.evaluate(
    (t) =>
      new Promise((resolve, reject) => {
        const v = document.querySelector("video");
        v.addEventListener("seeked", resolve, { once: true });
        setTimeout(() => reject(new Error(`no seeked after a seek to ${t}`)), 15000);
        v.currentTime = t;
      }),
    t,
  );
}

export const shot = async (page, name) => {
  if (process.env.SCREENSHOTS_DIR) {
    fs.mkdirSync(process.env.SCREENSHOTS_DIR, { recursive: true });
    await page.screenshot({ path: path.join(process.env.SCREENSHOTS_DIR, `${name}.png`) });
  }
};
