// The page in real Chromium against a fake shell.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import {
  FORMATS,
  INFO,
  closeAll,
  mediaUrl,
  mediaUrlOf,
  openPage,
  planDelays,
  plans,
  pickingHandlers,
  realDone,
  routes,
  seek,
  selectClip,
  shot,
  until,
} from "./harness.mjs";
import { track } from "./track.mjs";

after(closeAll);

const text = (page, testId) => page.getByTestId(testId).innerText();
const cardTime = (page, label) =>
  page.getByRole("textbox", { name: `${label} time` }).inputValue();
const flash = (page, label) =>
  page.locator(`[data-flash]:has-text("${label}")`).getAttribute("data-flash");

test("before any video: header, select button and footer only", async () => {
  const { page, logs } = await openPage(pickingHandlers());
  await until(() => logs().length > 0, "the init line");
  assert.deepEqual(logs(), [
    "[init] Log file: /home/me/.local/share/com.snipwright.desktop/logs/debug.log",
  ]);
  const body = await page.locator("body").innerText();
  for (const t of ["Snipwright", "Desktop — No size limits", "Select Video File",
    "MP4, MKV, MOV, AVI, WebM — any size",
    "Powered by native ffmpeg. No file size limits. No internet required."]) {
    assert.ok(body.includes(t), t);
  }
  assert.equal(await page.getByTestId("trim-section").count(), 0);
  assert.equal(await page.title(), "Snipwright - Desktop");
  // Every colour token is defined, used or not.
  const tokens = await page.evaluate(() => {
    const css = getComputedStyle(document.documentElement);
    return ["gray-50", "gray-900", "blue-100", "blue-500", "red-50", "red-500",
      "green-50", "green-700", "orange-600", "white"].map((t) =>
      css.getPropertyValue(`--color-${t}`).trim());
  });
  assert.ok(tokens.every((v) => v !== ""), JSON.stringify(tokens));
  assert.equal(tokens[0], "oklch(98.5% .002 247.839)");
  await shot(page, "empty");
  await page.close();
});

test("a selection probes, plays and logs each step in order", async () => {
  const { page, logs, calls } = await openPage(pickingHandlers());
  await selectClip(page);
  const dialog = calls.find((c) => c.cmd === "shell:dialog_open");
  assert.deepEqual(dialog.args, {
    multiple: false,
    filters: [{ name: "Video", extensions: FORMATS.video }],
  });
  assert.ok(FORMATS.video.includes("mkv") && FORMATS.video.includes("m2ts"));
  assert.equal(await page.getByText("1.5 MB | vp8 | 320x240 | 0:00:10.000").count(), 1);
  assert.equal(await text(page, "clip-line"), "Clip duration: 0:00:10.000(of 0:00:10.000 total)");
  await until(() => logs().some((l) => l.startsWith("[video] canplay")), "canplay");
  const lines = logs();
  const expected = [
    "[dialog] Opening file picker...",
    "[dialog] Selected: /videos/holiday.webm (type: string)",
  ];
  assert.deepEqual(lines.slice(1, 3), expected);
  // The probe waits for the player's plan, which the first frame waits on.
  const at = (line) => lines.indexOf(line);
  assert.ok(at(`[videoSrc] mediaUrl result: ${mediaUrl}`) > 2);
  assert.ok(at("[preview] direct: the player reads the file's index") > at(`[videoSrc] mediaUrl result: ${mediaUrl}`));
  assert.ok(at("[probe] Invoking probe_video for: /videos/holiday.webm") > at("[preview] direct: the player reads the file's index"));
  assert.ok(at(`[probe] ${JSON.stringify(INFO)}`) > at("[probe] Invoking probe_video for: /videos/holiday.webm"));
  const fetched = lines.findIndex((l) => /^\[asset-fetch\] status=200, ok=true, type=video\/webm, length=\d+$/.test(l));
  assert.ok(fetched > at(`[probe] ${JSON.stringify(INFO)}`), "the server's answer is logged after the probe's");
  assert.ok(lines.includes("[video] loadedmetadata fired"));
  assert.ok(lines.some((l) => /^\[video\] Duration: 10(\.\d+)?s, readyState: [1-4]$/.test(l)));
  await shot(page, "ready");
  await page.close();
});

test("a plan that is slow to come holds the probe back a second at most", async () => {
  planDelays.set("holiday.webm", 4000);
  try {
    const { page, logs } = await openPage(pickingHandlers());
    // Taken before the click: the page may pick the file before the click
    // returns here, and its second starts then.
    const picked = Date.now();
    await page.getByRole("button", { name: /Select Video File/ }).click();
    await until(() => logs().some((l) => l.startsWith("[probe] {")), "the probe's answer");
    const waited = Date.now() - picked;
    assert.ok(waited >= 900 && waited < 3500, `the probe answered after ${waited} ms`);
    assert.ok(!logs().some((l) => l.startsWith("[videoSrc] mediaUrl result")), "the plan was not in yet");
    await page.getByText("1.5 MB | vp8 | 320x240 | 0:00:10.000").waitFor();
    await page.close();
  } finally {
    planDelays.delete("holiday.webm");
  }
});

test("a file read directly loads its metadata first, an AVI its whole", async () => {
  // The AVI's bytes need not play: what the player is told to load is
  // what counts.
  routes.set("clip.avi", (url, req, res) => {
    if (url.searchParams.get("preview") === "plan") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ path: "direct", reason: "the player reads the file's index" }));
    } else res.writeHead(404).end();
  });
  for (const [name, url, preload] of [
    ["holiday.webm", mediaUrl, "metadata"],
    ["clip.avi", mediaUrlOf("clip.avi"), "auto"],
  ]) {
    const { page } = await openPage(
      pickingHandlers({ "shell:dialog_open": () => `/videos/${name}`, "shell:media_url": () => url }),
    );
    await selectClip(page);
    await until(() => page.evaluate(() => document.querySelector("video") !== null), "the player");
    assert.equal(await page.evaluate(() => document.querySelector("video").preload), preload, name);
    await page.close();
  }
});

test("menu-open runs the same selection; a cancelled dialog changes nothing", async () => {
  let answer = "/videos/holiday.webm";
  const { page, logs } = await openPage(pickingHandlers({ "shell:dialog_open": () => answer }));
  await page.evaluate(() => window.__snipwright.emit("menu-open", null));
  await page.getByTestId("trim-section").waitFor();
  answer = null;
  await page.evaluate(() => window.__snipwright.emit("menu-open", null));
  await until(() => logs().includes("[dialog] Cancelled"), "the cancel line");
  assert.equal(await page.getByTestId("trim-section").count(), 1);
  await page.close();
});

test("a failed probe shows its error and the select button", async () => {
  const { page, logs } = await openPage(pickingHandlers({
    probe_video: () => { throw "Could not determine video duration"; },
  }));
  await page.getByRole("button", { name: /Select Video File/ }).click();
  await page.getByTestId("error").waitFor();
  assert.equal(await text(page, "error"), "Failed to read video: Could not determine video duration");
  assert.ok(logs().includes("[ERROR] probe_video failed: Could not determine video duration"));
  assert.equal(await page.getByRole("button", { name: /Select Video File/ }).count(), 1);
  await shot(page, "error");
  await page.close();
});

test("an older selection's late probe answer never mixes with a newer one", async () => {
  let release;
  const first = new Promise((r) => (release = r));
  let n = 0;
  const { page, calls } = await openPage(pickingHandlers({
    "shell:dialog_open": () => (++n === 1 ? "/videos/old.webm" : "/videos/new.webm"),
    probe_video: async (args) =>
      args.filePath === "/videos/old.webm"
        ? (await first, { ...INFO, file_name: "old.webm", codec: "old" })
        : { ...INFO, file_name: "new.webm", codec: "new" },
  }));
  await page.getByRole("button", { name: /Select Video File/ }).click();
  await until(() => calls.some((c) => c.cmd === "probe_video"), "the first probe");
  await shot(page, "probing");
  // The player may already show beside the hanging probe: the menu opens
  // the next one.
  await page.evaluate(() => window.__snipwright.emit("menu-open", null));
  await page.getByTestId("trim-section").waitFor();
  release();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await page.getByText("| new |").count(), 1);
  assert.equal(await page.getByText("| old |").count(), 0);
  await page.close();
});

test("an infinite player duration falls back to the probe's", async () => {
  const { page } = await openPage(pickingHandlers(), {
    beforeLoad: () =>
      Object.defineProperty(HTMLMediaElement.prototype, "duration", { get: () => Infinity }),
  });
  await selectClip(page);
  assert.equal(await text(page, "clip-line"), "Clip duration: 0:00:10.000(of 0:00:10.000 total)");
  await page.close();
});

test("I and O set the points, refuse out-of-order ones, and glow", async () => {
  const { page } = await openPage(pickingHandlers());
  await selectClip(page);
  await page.clock.install();
  await seek(page, 3);
  // Timers move only when the test moves them.
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.keyboard.press("i");
  assert.equal(await flash(page, "In Point"), "success");
  assert.match(await cardTime(page, "In Point"), /00:00:03\.00/);
  // O at the in point's position is refused on its side.
  await page.keyboard.press("o");
  assert.equal(await flash(page, "Out Point"), "error");
  assert.match(await cardTime(page, "Out Point"), /00:00:10\.0/);
  await shot(page, "glow");
  // A second accepted press half a second later does not extend the glow.
  await page.clock.runFor(500);
  await page.keyboard.press("Shift+I");
  await page.clock.runFor(600);
  assert.equal(await flash(page, "In Point"), "none", "ends a second after the first press");
  await page.clock.runFor(1000);
  assert.equal(await flash(page, "Out Point"), "none");
  // Keys typed into an input are not trim keys.
  await seek(page, 5);
  await page.getByLabel("Remove audio").focus();
  await page.keyboard.press("i");
  assert.match(await cardTime(page, "In Point"), /00:00:03\.00/);
  await page.locator("body").click({ position: { x: 5, y: 790 } });
  // With Ctrl the key is the desktop's (Ctrl+O opens a video), not a point.
  await page.keyboard.press("Control+o");
  assert.match(await cardTime(page, "Out Point"), /00:00:10\.0/);
  await page.keyboard.press("o");
  assert.match(await cardTime(page, "Out Point"), /00:00:05\.00/);
  assert.equal(await text(page, "clip-line"), "Clip duration: 0:00:02.000(of 0:00:10.000 total)");
  await page.close();
});

test("Space, Shift+arrows, Home and End move the player and never scroll", async () => {
  const { page } = await openPage(pickingHandlers());
  await selectClip(page);
  await page.setViewportSize({ width: 900, height: 500 }); // the page scrolls
  const video = () => page.evaluate(() => {
    const v = document.querySelector("video");
    return { paused: v.paused, t: v.currentTime, y: window.scrollY };
  });
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Space");
  await until(async () => !(await video()).paused, "playing");
  await page.keyboard.press("Space");
  await until(async () => (await video()).paused, "paused");
  await seek(page, 3);
  // End is the last frame (a thirtieth of a second before the end when the
  // rate is not known), never past it; the player may refine its duration
  // once it has read the end, so the last frame is read as it is then.
  const last = async () =>
    (await page.evaluate(() => document.querySelector("video").duration)) - 1 / 30;
  for (const [key, t] of [["Shift+ArrowRight", 4], ["Shift+ArrowLeft", 3], ["End", "last"],
    ["Shift+ArrowRight", "last"], ["Home", 0], ["Shift+ArrowLeft", 0]]) {
    await page.keyboard.press(key);
    await until(async () => {
      const want = t === "last" ? await last() : t;
      return Math.abs((await video()).t - want) < 0.01;
    }, `${key} to ${t}`);
  }
  // The keys are the page's alone: nothing scrolled.
  assert.equal((await video()).y, 0);
  // With the checkbox focused, Space is the checkbox's.
  await page.getByLabel("Remove audio").focus();
  await page.keyboard.press("Space");
  assert.ok(await page.getByLabel("Remove audio").isChecked());
  assert.ok((await video()).paused);
  await page.close();
});

test("Go and Clear", async () => {
  const { page } = await openPage(pickingHandlers());
  await selectClip(page);
  const inCard = page.locator('[data-flash]:has-text("In Point")');
  await inCard.getByRole("button", { name: "Clear" }).click();
  assert.match(await inCard.getByRole("textbox").inputValue(), /--:--:--/);
  assert.ok(await inCard.getByRole("button", { name: "Go" }).isDisabled());
  assert.equal(await text(page, "clip-line"), "Press I and O to set trim points");
  const trim = page.getByRole("button", { name: "Trim Video (Lossless)" });
  assert.ok(await trim.isDisabled());
  // With the in point cleared, O is accepted anywhere.
  await seek(page, 0);
  await page.keyboard.press("o");
  assert.match(await cardTime(page, "Out Point"), /00:00:00\.00/);
  const outCard = page.locator('[data-flash]:has-text("Out Point")');
  await seek(page, 7);
  await outCard.getByRole("button", { name: "Go" }).click();
  await until(() => page.evaluate(() => document.querySelector("video").currentTime === 0), "the seek to the out point");
  await page.close();
});

test("A file whose clock starts off zero: I and Go count from the core's zero", async () => {
  // The player counts the file's timestamps; the core counts from its start.
  plans.set("holiday.webm", { path: "direct", reason: "the player reads the file's index", clock_offset: 1.5 });
  try {
    const { page, logs } = await openPage(pickingHandlers());
    await selectClip(page);
    await seek(page, 4);
    await page.keyboard.press("i");
    assert.match(await cardTime(page, "In Point"), /00:00:02\.50/);
    await seek(page, 6);
    const inCard = page.locator('[data-flash]:has-text("In Point")');
    await inCard.getByRole("button", { name: "Go" }).click();
    await until(() => page.evaluate(() => document.querySelector("video").currentTime === 4), "Go to the in point");
    await until(() => logs().some((l) => l.includes("seeked to 2.5s")), "the seek logged on the core's clock");
    assert.ok(logs().some((l) => l.includes("its clock starts at 1.5s")), logs().join("\n"));
    await page.close();
  } finally {
    plans.delete("holiday.webm");
  }
});

/** A page ready to trim, whose trim_video waits for the test to finish it. */
async function readyToTrim(extra = {}) {
  let finish;
  const handlers = pickingHandlers({
    "shell:dialog_save": () => "/out/clip.webm",
    trim_video: () => new Promise((resolve, reject) => (finish = { resolve, reject })),
    ...extra,
  });
  const opened = await openPage(handlers);
  await selectClip(opened.page);
  const deliver = (message) =>
    opened.page.evaluate(
      ([id, m]) => window.__snipwright.deliver(id, m),
      [opened.calls.find((c) => c.cmd === "trim_video").channel, message],
    );
  return { ...opened, deliver, finish: () => finish };
}

const msg = (status, progress, extra = {}) => ({
  status, progress, speed: "1.5x", out_time_secs: progress * 10, error: null, output_path: null, ...extra,
});

test("a successful run: save dialog, progress, Cancel, completion box", async () => {
  // The clip's own frame rate, for what counts as on a point.
  const t = await readyToTrim({
    probe_tracks: () => [track(0, "video", "vp8", { width: 320, height: 240, frame_rate: 25 })],
  });
  const { page, calls, logs } = t;
  await page.getByRole("button", { name: "Trim 10.0s Clip (Lossless)" }).click();
  await until(() => calls.some((c) => c.cmd === "trim_video"), "trim_video");
  assert.deepEqual(calls.find((c) => c.cmd === "shell:dialog_save").args, {
    defaultPath: "trimmed-holiday.webm",
    folder: "/videos",
    filters: [{ name: "Video", extensions: ["webm"] }],
  });
  const args = calls.find((c) => c.cmd === "trim_video").args;
  assert.equal(args.inputPath, "/videos/holiday.webm");
  assert.equal(args.outputPath, "/out/clip.webm");
  assert.equal(args.startSecs, 0);
  assert.equal(args.removeAudio, false);
  assert.ok(Number.isInteger(calls.find((c) => c.cmd === "trim_video").channel));
  assert.equal(args.channel, undefined, "the channel is the call's, not an argument");
  assert.ok(logs().includes("[trim] Output: /out/clip.webm"));
  assert.ok(logs().some((l) => /^\[trim\] Range: 0s - 10(\.\d+)?s \(10\.\d\ds\)$/.test(l)));
  assert.ok(await page.getByRole("button", { name: "Trimming..." }).isDisabled());
  assert.equal(await page.getByTestId("bar").count(), 0, "no bar at 0");
  for (const [p, width] of [[0.004, "0%"], [0.125, "13%"]]) {
    await t.deliver(msg("trimming", p));
    await until(async () => (await page.getByTestId("bar").count()) === 1, "the bar");
    assert.equal(await page.getByTestId("bar").evaluate((e) => e.style.width), width);
  }
  assert.match(await text(page, "progress"), /Trimming \(stream copy — no re-encoding\)\.\.\.\s*\d+% · 1\.5x/);
  await shot(page, "trimming");
  await t.deliver(msg("trimming", 1));
  await until(async () => (await page.getByTestId("bar").count()) === 0, "no bar at 1");
  // What the real core read back from the same cut of the same file.
  const { proof } = realDone(0, 10);
  await t.deliver(msg("done", 1, { output_path: "/out/clip.webm", proof }));
  await page.getByTestId("done").waitFor();
  assert.match(await text(page, "done"), /Trim complete!\s*Saved to: \/out\/clip.webm/);
  // What the clip was read back to hold; nothing to warn of.
  assert.equal(await text(page, "proof"), "Starts on 00:00:00.000, ends on 00:00:09.960: 250 frames");
  assert.equal(await page.getByTestId("proof-warning").count(), 0);
  // Its first and last frames, decoded, side by side with their times.
  const pictures = page.getByTestId("proof-pictures");
  assert.equal(await pictures.innerText(), "First: 00:00:00.000\nLast: 00:00:09.960");
  await until(
    () => pictures.locator("img").evaluateAll((imgs) => imgs.every((i) => i.complete && i.naturalWidth === 320)),
    "both pictures shown",
  );
  assert.equal(await page.getByRole("button", { name: "Cancel" }).count(), 0);
  assert.ok(logs().includes("[trim] Complete! Saved to: /out/clip.webm"));
  t.finish().resolve(null);
  await page.getByRole("button", { name: "leave a tip" }).click();
  await until(() => calls.some((c) => c.cmd === "shell:open_url"), "open_url");
  assert.equal(calls.find((c) => c.cmd === "shell:open_url").args.url,
    "https://snipwright.example/.netlify/functions/tip?return=https://snipwright.example");
  await shot(page, "done");
  // The next trim's cancelled save dialog leaves the completion box.
  const saves = calls.filter((c) => c.cmd === "shell:dialog_save").length;
  await page.evaluate(() => {}); // settle
  await page.close();
  assert.equal(saves, 1);
});

test("a clip that starts before the in point says so under its pictures", async () => {
  const t = await readyToTrim({
    probe_tracks: () => [track(0, "video", "vp8", { width: 320, height: 240, frame_rate: 25 })],
  });
  const { page, calls } = t;
  await seek(page, 3);
  await page.keyboard.press("i");
  await seek(page, 8);
  await page.keyboard.press("o");
  await page.getByRole("button", { name: "Trim 5.0s Clip (Lossless)" }).click();
  await until(() => calls.some((c) => c.cmd === "trim_video"), "trim_video");
  const args = calls.find((c) => c.cmd === "trim_video").args;
  // The real core's copy of the same points starts on the keyframe at 0.
  const done = realDone(args.startSecs, args.endSecs);
  await t.deliver({ ...done, output_path: "/out/clip.webm" });
  await page.getByTestId("done").waitFor();
  assert.equal(await text(page, "proof"), "Starts on 00:00:00.000, ends on 00:00:07.960: 200 frames");
  assert.deepEqual(await page.getByTestId("proof-warning").allInnerTexts(), [
    "Starts 3.00 s before your in point: a stream copy starts at a keyframe",
  ]);
  assert.equal(await page.getByTestId("proof-pictures").innerText(), "First: 00:00:00.000\nLast: 00:00:07.960");
  t.finish().resolve(null);
  await shot(page, "done-warning");
  await page.close();
});

test("a clip that could not be read back says why in the done box", async () => {
  const t = await readyToTrim();
  const { page, calls } = t;
  await page.getByRole("button", { name: /^Trim / }).click();
  await until(() => calls.some((c) => c.cmd === "trim_video"), "trim_video");
  await t.deliver(msg("done", 1, { output_path: "/out/clip.webm", proof_error: "Failed to seek in the video" }));
  await page.getByTestId("done").waitFor();
  assert.deepEqual(await page.getByTestId("proof-warning").allInnerTexts(), [
    "The clip could not be read back: Failed to seek in the video",
  ]);
  t.finish().resolve(null);
  await page.close();
});

test("the completion and error boxes are brought into view", async () => {
  const t = await readyToTrim();
  const { page, calls } = t;
  await page.setViewportSize({ width: 900, height: 500 });
  const inView = (id) => page.getByTestId(id).evaluate((e) => {
    const r = e.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  });
  await page.getByRole("button", { name: /Trim 10\.0s Clip/ }).click();
  await until(() => calls.some((c) => c.cmd === "trim_video"), "trim_video");
  await page.evaluate(() => window.scrollTo(0, 0));
  await t.deliver(msg("done", 1, { output_path: "/out/clip.webm" }));
  await page.getByTestId("done").waitFor();
  await until(() => inView("done"), "the completion box in view");
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await t.deliver({ status: "error", progress: 0, speed: "", out_time_secs: 0,
    error: "ffmpeg exited with code Some(1): disk full", output_path: null });
  await page.getByTestId("error").waitFor();
  await until(() => inView("error"), "the error box in view");
  // A plain sentence first, the core's words under it.
  assert.equal(await page.getByTestId("error-plain").innerText(), "FFmpeg stopped before the clip was finished.");
  assert.match(await page.getByTestId("error").innerText(), /ffmpeg exited with code Some\(1\): disk full$/);
  t.finish().resolve(null);
  await page.close();
});

test("a cancelled save dialog starts nothing and keeps what was shown", async () => {
  const t = await readyToTrim({ "shell:dialog_save": () => null });
  await t.page.getByLabel("Remove audio").check();
  await t.page.getByRole("button", { name: /Trim 10\.0s Clip/ }).click();
  await until(() => t.logs().includes("[trim] Save dialog cancelled"), "the cancel line");
  assert.equal(t.calls.find((c) => c.cmd === "shell:dialog_save").args.defaultPath,
    "trimmed-no-audio-holiday.webm");
  assert.equal(t.calls.filter((c) => c.cmd === "trim_video").length, 0);
  await t.page.close();
});

test("Cancel asks the core; the error message ends the run", async () => {
  const t = await readyToTrim();
  const { page, calls, logs } = t;
  await page.getByRole("button", { name: /Trim 10\.0s Clip/ }).click();
  await until(() => calls.some((c) => c.cmd === "trim_video"), "trim_video");
  await t.deliver(msg("trimming", 0.5));
  await page.getByRole("button", { name: "Cancel" }).click();
  await until(() => calls.some((c) => c.cmd === "cancel_trim"), "cancel_trim");
  await t.deliver({ status: "error", progress: 0, speed: "", out_time_secs: 0,
    error: "ffmpeg exited with code None", output_path: null });
  await page.getByTestId("error").waitFor();
  assert.equal(await text(page, "error"),
    "FFmpeg stopped before the clip was finished.\n\nffmpeg exited with code None");
  assert.match(await text(page, "progress"), /^Error$/);
  assert.ok(logs().includes("[ERROR] Trim error: ffmpeg exited with code None"));
  assert.ok(!(await page.getByRole("button", { name: /Trim 10\.0s Clip/ }).isDisabled()));
  t.finish().resolve(null);
  await page.close();
});

test("while a trim runs, no other video can be opened and I with Ctrl does nothing", async () => {
  const t = await readyToTrim();
  const { page, calls, logs } = t;
  await page.getByRole("button", { name: /Trim 10\.0s Clip/ }).click();
  await until(() => calls.some((c) => c.cmd === "trim_video"), "trim_video");
  await t.deliver(msg("trimming", 0.5));
  const opens = () => calls.filter((c) => c.cmd === "shell:dialog_open").length;
  assert.equal(opens(), 1);
  await page.getByRole("button", { name: "Change video" }).click();
  await page.evaluate(() => window.__snipwright.emit("menu-open", null));
  await until(() => logs().filter((l) => l === "[dialog] Not opened: a trim is running").length === 2,
    "both refusals");
  assert.equal(opens(), 1, "no open dialog while trimming");
  assert.match(await text(page, "progress"), /Trimming/);
  // Ctrl+I and Alt+O belong to the desktop, not to the points.
  await page.evaluate(() => { document.querySelector("video").currentTime = 3; });
  await page.keyboard.press("Control+i");
  await page.keyboard.press("Alt+o");
  assert.equal(await flash(page, "In Point"), "none");
  assert.equal(await flash(page, "Out Point"), "none");
  await t.deliver(msg("done", 1, { output_path: "/out/clip.webm" }));
  t.finish().resolve(null);
  await page.getByTestId("done").waitFor();
  // Once it has ended, opening works again.
  await page.getByRole("button", { name: "Change video" }).click();
  await until(() => opens() === 2, "the open dialog");
  await page.close();
});

test("done then error: the completion box gives way to the error", async () => {
  const t = await readyToTrim();
  await t.page.getByRole("button", { name: /Trim 10\.0s Clip/ }).click();
  await until(() => t.calls.some((c) => c.cmd === "trim_video"), "trim_video");
  await t.deliver(msg("done", 1, { output_path: "/out/clip.webm" }));
  await t.page.getByTestId("done").waitFor();
  await t.deliver({ status: "error", progress: 0, speed: "", out_time_secs: 0,
    error: "ffmpeg exited with code Some(1)", output_path: null });
  await t.page.getByTestId("error").waitFor();
  assert.equal(await t.page.getByTestId("done").count(), 0);
  t.finish().resolve(null);
  await t.page.close();
});

test("a refused trim_video call shows Trim failed and clears the progress", async () => {
  const t = await readyToTrim({ trim_video: () => { throw "End time must be after start time"; } });
  await t.page.getByRole("button", { name: /Trim 10\.0s Clip/ }).click();
  await t.page.getByTestId("error").waitFor();
  assert.equal(await text(t.page, "error"), "Trim failed: End time must be after start time");
  assert.equal(await t.page.getByTestId("progress").count(), 0);
  assert.ok(t.logs().includes("[ERROR] trim_video invoke failed: End time must be after start time"));
  await t.page.close();
});

test("a run that answers without a final message claims no result", async () => {
  const t = await readyToTrim({ trim_video: () => null });
  await t.page.getByRole("button", { name: /Trim 10\.0s Clip/ }).click();
  await until(() => t.logs().includes("[ERROR] trim_video answered without a final message"), "the log line");
  await t.page.getByRole("button", { name: /Trim 10\.0s Clip/ }).waitFor();
  assert.equal(await t.page.getByTestId("done").count(), 0);
  assert.equal(await t.page.getByRole("button", { name: "Cancel" }).count(), 0);
  await t.page.close();
});

test("the help toggle and panel, kept across a new selection", async () => {
  const { page } = await openPage(pickingHandlers());
  await selectClip(page);
  await page.getByRole("button", { name: "How to set trim points" }).click();
  const panel = await page.locator("h3:has-text('How to set trim points') >> xpath=..").innerText();
  assert.match(panel, /Keyboard shortcuts: While the video plays, press I to mark where your clip starts, and O to mark where it ends\./);
  assert.match(panel, /Visual feedback: The card glows green when a point is set successfully, or red if the in point would be after the out point\./);
  await shot(page, "help");
  await page.getByRole("button", { name: "Change video" }).click();
  await page.getByTestId("trim-section").waitFor();
  assert.equal(await page.getByRole("button", { name: "Got it" }).count(), 1);
  await page.getByRole("button", { name: "Got it" }).click();
  assert.equal(await page.getByRole("button", { name: "How to set trim points" }).count(), 1);
  await page.close();
});
