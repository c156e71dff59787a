// The player fed by the core's segments (a MediaSource), in real Chromium,
// against segments recorded from FFmpeg's fragmented MP4: a keyframe every
// 2 s, one fragment each, as the core cuts its segments.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import {
  INFO,
  closeAll,
  mediaUrlOf,
  openPage,
  pickingHandlers,
  routes,
  selectClip,
  until,
  warmUpClip,
} from "./harness.mjs";
import { track } from "./track.mjs";

after(closeAll);

const SECONDS = 40;
const FRAME = 1 / 25;

/** The init segment (ftyp, moov) and one media segment per moof/mdat. */
function record() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "snip-feed-"));
  const file = path.join(dir, "feed.mp4");
  execFileSync(process.env.FFMPEG ?? "ffmpeg", [
    "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", String(SECONDS),
    // No B-frames: without an edit list the times are the core's from 0.
    "-c:v", "libx264", "-threads", "1", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-bf", "0",
    "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", file,
  ]);
  const data = fs.readFileSync(file);
  fs.rmSync(dir, { recursive: true, force: true });
  const boxes = [];
  for (let at = 0; at + 8 <= data.length; ) {
    const size = data.readUInt32BE(at);
    boxes.push({ type: data.toString("latin1", at + 4, at + 8), bytes: data.subarray(at, at + size) });
    at += size;
  }
  const init = Buffer.concat(boxes.filter((b) => b.type === "ftyp" || b.type === "moov").map((b) => b.bytes));
  const segments = [];
  boxes.forEach((b, i) => {
    if (b.type === "moof") segments.push(Buffer.concat([b.bytes, boxes[i + 1].bytes]));
  });
  return { init, segments };
}
const recorded = record();

const PLAN = {
  path: "segments",
  reason: "recorded",
  mime: 'video/mp4; codecs="avc1.64000c"',
  origin: 0,
  duration: SECONDS,
  segment_secs: 2,
  count: recorded.segments.length,
};

/** Serves the recording; answers the parts asked for, in order. The
 * first `broken` answers for `brokenPart` are bytes no player takes. */
function serve(name, broken = 0, plan = PLAN, answers = {}, brokenPart = "0") {
  const asked = [];
  /** When each part was first asked for (the wall clock, as the page's). */
  asked.at = new Map();
  routes.set(name, (url, req, res) => {
    const part = url.searchParams.get("preview");
    if (part === null) {
      res.writeHead(200, { "Content-Length": 1 << 20 }).end();
      return;
    }
    if (part === "plan") {
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(plan));
      return;
    }
    asked.push(part);
    if (!asked.at.has(part)) asked.at.set(part, Date.now());
    if (part === brokenPart && broken-- > 0) {
      // A fragment without its header: the player's parser fails on it.
      const empty = Buffer.from([0, 0, 0, 8, 0x6d, 0x6f, 0x6f, 0x66]);
      res.writeHead(200, { "Content-Type": "video/mp4" }).end(empty);
      return;
    }
    // The head and "N@T" stand in for the first frames of their segment.
    const bytes =
      part in answers
        ? recorded.segments[answers[part]]
        : part === "init"
        ? recorded.init
        : recorded.segments[part === "head" ? 0 : Number(part.split("@")[0])];
    if (bytes === undefined) res.writeHead(404).end();
    else res.writeHead(200, { "Content-Type": "video/mp4" }).end(bytes);
  });
  return asked;
}

async function open(name, options = {}, extra = {}) {
  const opened = await openPage(
    pickingHandlers({
      "shell:dialog_open": () => `/videos/${name}`,
      probe_video: () => ({ ...INFO, codec: "h264", duration_secs: SECONDS, file_name: name }),
      "shell:media_url": () => mediaUrlOf(name),
      probe_keyframes: () => Array.from({ length: SECONDS / 2 }, (_, i) => i * 2),
      probe_tracks: () => [track(0, "video", "h264", { width: 160, height: 120, frame_rate: 25, default: true })],
      ...extra,
    }),
    options,
  );
  await selectClip(opened.page);
  return opened;
}

const state = (page) =>
  page.evaluate(() => {
    const v = document.querySelector("video");
    const ranges = [];
    for (let i = 0; i < v.buffered.length; i++) ranges.push([v.buffered.start(i), v.buffered.end(i)]);
    return { t: v.currentTime, ready: v.readyState, seeking: v.seeking, duration: v.duration, ranges };
  });
const shows = (page, t) => async () => {
  const s = await state(page);
  return !s.seeking && s.ready >= 2 && Math.abs(s.t - t) < 0.001;
};

test("the first frame comes from the first segments, on the core's clock", async () => {
  const asked = serve("first.mp4");
  const { page, logs } = await open("first.mp4");
  await until(shows(page, 0), "the first frame");
  const s = await state(page);
  assert.equal(s.duration, SECONDS);
  // Paused at the start, the first segment is all the player needs.
  assert.deepEqual([...asked].sort(), ["0", "init"]);
  assert.ok(logs().some((m) => m.includes("segments: recorded")), "the log names the path");
  await page.close();
});

test("opening at the start, the first frames come alone before their segment", async () => {
  const asked = serve("head.mp4", 0, { ...PLAN, head: true });
  const { page, logs } = await open("head.mp4", {
    beforeLoad: () =>
      document.addEventListener("loadeddata", () => (window.__shownAt ??= Date.now()), true),
  });
  await until(shows(page, 0), "the first frame");
  await until(() => asked.includes("0"), "the first segment");
  assert.ok(asked.includes("head") && asked.indexOf("head") < asked.indexOf("0"), asked.join());
  // The segment is read once the head's frame shows, not while it decodes.
  const shownAt = await page.evaluate(() => window.__shownAt);
  assert.ok(asked.at.get("0") >= shownAt, `segment 0 asked ${shownAt - asked.at.get("0")} ms before the frame`);
  assert.ok(logs().some((m) => /head \(\d+ bytes\) in/.test(m)), logs().join("\n"));
  await page.close();
});

test("the core's warm-up clip plays once at start-up, and nothing when there is none", async () => {
  const clip = warmUpClip();
  const { page, logs } = await openPage({ preview_warm_up: () => clip });
  await until(() => logs().some((m) => m.includes("player warmed up")), "the warm-up");
  assert.ok(logs().some((m) => /player warmed up in \d+ ms/.test(m)), logs().join("\n"));
  assert.equal(await page.locator("video").count(), 0, "the warm-up's element stays detached");
  await page.close();

  const without = await openPage({
    preview_warm_up: () => {
      throw "not in this build";
    },
  });
  await until(() => without.logs().some((m) => m.includes("no warm-up clip")), "the refusal logged");
  await without.page.close();
});

test("a player that fails on a segment starts once more, and says so the second time", async () => {
  serve("again.mp4", 1);
  const { page, logs } = await open("again.mp4");
  await until(shows(page, 0), "the first frame after the restart");
  // The log's lines reach the test after the page's state may.
  await until(() => logs().some((m) => m.includes("The player failed; it starts once more")), "the restart logged");
  assert.equal(await page.getByTestId("player-error").count(), 0);
  await page.close();

  serve("twice.mp4", 2);
  const second = await open("twice.mp4");
  await second.page.getByTestId("player-error").waitFor();
  await second.page.close();
});

test("a player that fails at a seek starts once more there, seeking once its first frame is in", async () => {
  serve("resume.mp4", 1, PLAN, {}, "15");
  const { page, logs } = await open("resume.mp4", {
    beforeLoad: () => {
      window.__events = [];
      for (const e of ["loadedmetadata", "loadeddata", "seeking"])
        document.addEventListener(e, () => window.__events.push(e), true);
    },
  });
  await until(shows(page, 0), "the first frame");
  await page.evaluate(() => (document.querySelector("video").currentTime = 31));
  await until(() => logs().some((m) => m.includes("The player failed; it starts once more")), "the restart");
  await until(shows(page, 31), "the frame at 31 s on the new player");
  const events = await page.evaluate(() => window.__events);
  // WebKit's player hung on a seek made before its first frame was in.
  const restarted = events.slice(events.lastIndexOf("loadedmetadata"));
  assert.deepEqual(restarted.slice(0, 3), ["loadedmetadata", "loadeddata", "seeking"], events.join());
  await page.close();
});

test("a seek asks for its own segment first and the buffer stays bounded around the playhead", async () => {
  const asked = serve("seek.mp4");
  const { page } = await open("seek.mp4");
  await until(shows(page, 0), "the first frame");
  const before = asked.length;
  await page.evaluate(() => (document.querySelector("video").currentTime = 31));
  await until(shows(page, 31), "the frame at 31 s");
  assert.equal(asked[before], "15", `segment 15 first: ${asked.slice(before)}`);
  // Playing a little lets the page drop what lies far behind.
  await page.evaluate(() => document.querySelector("video").play());
  await until(async () => (await state(page)).ranges.every(([a]) => a > 10), "the start evicted", 10000);
  await page.evaluate(() => document.querySelector("video").pause());
  await page.close();
});

// With a core that makes heads, a seek asks for its segment up to the
// target, then the whole; a target within a second of its segment's end
// needs the next segment too, which comes before the whole.
for (const { target, want } of [
  { target: 31, want: ["15@31", "15"] },
  { target: 31.5, want: ["15@31.5", "16", "15"] },
]) {
  test(`a seek to ${target} s asks for ${want.join(", ")}`, async () => {
    const name = `seek${target}.mp4`;
    const asked = serve(name, 0, { ...PLAN, head: true });
    const { page } = await open(name);
    await until(shows(page, 0), "the first frame");
    const before = asked.length;
    await page.evaluate((t) => (document.querySelector("video").currentTime = t), target);
    await until(shows(page, target), `the frame at ${target} s`);
    await until(() => asked.slice(before).includes("15"), "the whole segment");
    // The first segment, asked for once the first frame showed, may be on
    // its way still.
    const since = asked.slice(before).filter((part) => part !== "0");
    assert.deepEqual(since.slice(0, want.length), want);
    await page.close();
  });
}

test("a full buffer refusing a seek's segment is emptied around it, and the seek ends", async () => {
  serve("full.mp4");
  const { page, logs } = await open("full.mp4", {
    // The buffer refuses once, as WebKit's does when full, the first
    // segment a seek to 31 s asks for.
    beforeLoad: () => {
      const append = SourceBuffer.prototype.appendBuffer;
      let refused = false;
      SourceBuffer.prototype.appendBuffer = function (bytes) {
        const v = document.querySelector("video");
        if (!refused && v && v.currentTime > 30) {
          refused = true;
          throw new DOMException("The buffer is full", "QuotaExceededError");
        }
        return append.call(this, bytes);
      };
    },
  });
  await until(shows(page, 0), "the first frame");
  await page.evaluate(() => (document.querySelector("video").currentTime = 31));
  await until(shows(page, 31), "the frame at 31 s");
  assert.ok(logs().some((m) => m.includes("the player's buffer is full")), logs().join("\n"));
  assert.ok((await state(page)).ranges.every(([a]) => a >= 29), "what lay before the segment went");
  await page.close();
});

test("a seek's whole segment waits while the player decodes its way to the target, a second at most", async () => {
  // The part answers the segment before the target's: the player stays
  // seeking until the whole comes.
  const asked = serve("seekwait.mp4", 0, { ...PLAN, head: true }, { "15@31": 14 });
  const { page } = await open("seekwait.mp4");
  await until(shows(page, 0), "the first frame");
  await page.evaluate(() => (document.querySelector("video").currentTime = 31));
  await until(shows(page, 31), "the frame at 31 s");
  const waited = asked.at.get("15") - asked.at.get("15@31");
  assert.ok(waited >= 900, `the whole was asked for ${waited} ms after the part`);
  await page.close();
});

test("End shows the last frame and Home, Up and Left still move the picture after it", async () => {
  serve("keys.mp4");
  const { page } = await open("keys.mp4");
  await until(shows(page, 0), "the first frame");
  const last = SECONDS - FRAME;
  await page.keyboard.press("End");
  await until(async () => {
    const s = await state(page);
    return !s.seeking && s.ready >= 2 && Math.abs(s.t - last) < FRAME / 2;
  }, "the last frame");
  await page.keyboard.press("Home");
  await until(shows(page, 0), "the first frame again");
  await page.keyboard.press("End");
  await until(async () => Math.abs((await state(page)).t - last) < FRAME / 2, "the last frame again");
  await page.keyboard.press("ArrowUp");
  await until(async () => {
    const s = await state(page);
    return !s.seeking && s.ready >= 2 && s.t < last - 0.5;
  }, "a keyframe before the end");
  const atKey = (await state(page)).t;
  await page.keyboard.press("ArrowLeft");
  await until(async () => {
    const s = await state(page);
    return !s.seeking && s.ready >= 2 && Math.abs(s.t - (atKey - FRAME)) < FRAME / 2;
  }, "a frame back");
  await page.close();
});

test("parts handed over by the shell play and seek, and one given up is dropped", async () => {
  const asked = serve("shell.mp4");
  // Parts after a seek to 31 s come slowly, so that a second seek finds
  // one still being made.
  const plain = routes.get("shell.mp4");
  routes.set("shell.mp4", (url, req, res) => {
    if (/^15(@|$)/.test(url.searchParams.get("preview") ?? "")) setTimeout(() => plain(url, req, res), 700);
    else plain(url, req, res);
  });
  const { page, calls, logs } = await open("shell.mp4", {
    // The shell's extension: the part is made (here by the test's server)
    // and its bytes handed to the page before the shell answers.
    beforeLoad: () => {
      window.__snipwrightPageBytes = true;
      const wire = window.webkit.messageHandlers.snipwright;
      const post = wire.postMessage;
      wire.postMessage = async (text) => {
        const answer = await post(text);
        const { cmd, args } = JSON.parse(text);
        if (cmd !== "shell:preview_part") return answer;
        const r = await fetch(`${args.url}?preview=${args.what}`);
        if (!r.ok) return JSON.stringify({ err: `no part ${args.what}` });
        window.__snipwright.bytes(args.id, await r.arrayBuffer(), null);
        return JSON.stringify({ ok: 3 });
      };
    },
  });
  await until(shows(page, 0), "the first frame");
  const parts = () => calls.filter((c) => c.cmd === "shell:preview_part");
  assert.deepEqual(parts().map((c) => c.args.what).sort(), ["0", "init"]);
  assert.ok(logs().some((m) => m.includes("segments: parts handed over by the shell")), logs().join("\n"));
  assert.ok(logs().some((m) => /0 in \(\d+ bytes, \d+ ms to fetch \(3 ms in the core\)/.test(m)), logs().join("\n"));

  await page.evaluate(() => (document.querySelector("video").currentTime = 31));
  await until(() => parts().some((c) => c.args.what === "15"), "segment 15 asked for");
  await page.evaluate(() => (document.querySelector("video").currentTime = 21));
  await until(shows(page, 21), "the frame at 21 s");
  const slow = parts().find((c) => c.args.what === "15");
  const drops = calls.filter((c) => c.cmd === "shell:preview_drop").map((c) => c.args.id);
  assert.ok(drops.includes(slow.args.id), `segment 15's request (${slow.args.id}) dropped: ${drops}`);
  await page.close();
});

test("another sound track: a new plan and parts for it, the player where it stood, its outline", async () => {
  // The core's parts for a sound are named after it ("a2:init").
  const asked = [];
  routes.set("film.mp4", (url, req, res) => {
    const part = url.searchParams.get("preview") ?? "";
    asked.push(part);
    const what = part.replace(/^a\d+:/, "");
    if (what === "plan") {
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(PLAN));
      return;
    }
    const bytes = what === "init" ? recorded.init : recorded.segments[what === "head" ? 0 : Number(what.split("@")[0])];
    if (bytes === undefined) res.writeHead(404).end();
    else res.writeHead(200, { "Content-Type": "video/mp4" }).end(bytes);
  });
  const waveforms = [];
  const { page } = await open("film.mp4", {}, {
    probe_tracks: () => [
      track(0, "video", "h264", { width: 160, height: 120, frame_rate: 25, default: true }),
      track(1, "audio", "aac", { language: "eng", default: true, channel_layout: "stereo" }),
      track(2, "audio", "aac", { language: "fra", title: "Français", channel_layout: "stereo" }),
    ],
    probe_waveform: (args) => {
      waveforms.push(args);
      return { peaksPerSecond: args.peaksPerSecond, startSecs: 0, peaks: [] };
    },
  });
  await until(shows(page, 0), "the first frame");
  const choice = page.getByTestId("sound-choice").getByRole("combobox");
  assert.equal(await choice.inputValue(), "1", "the default track first");
  assert.deepEqual(await choice.locator("option").allInnerTexts(), [
    "#1 · eng · stereo",
    '#2 · fra · "Français" · stereo',
  ]);
  await page.evaluate(() => {
    document.querySelector("video").currentTime = 9;
  });
  await until(shows(page, 9), "9 s");
  await choice.selectOption("2");
  await until(() => asked.includes("a2:plan") && asked.includes("a2:init"), "the plan and init for track 2");
  await until(shows(page, 9), "the player where it stood");
  assert.ok(asked.some((p) => /^a2:\d/.test(p)), asked.join(" "));
  await until(() => waveforms.some((w) => w.track === 2), "the outline of track 2");
  await page.close();
});
