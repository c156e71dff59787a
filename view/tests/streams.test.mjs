// The timeline, the keyframe note and the Tracks panel in real Chromium
// against a fake shell that answers probe_keyframes and probe_tracks.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { closeAll, openPage, pickingHandlers, seek, selectClip, shot, until } from "./harness.mjs";
import { track } from "./track.mjs";

after(closeAll);

const KEYFRAMES = [0, 2, 4, 6, 8];

const VIDEO = track(0, "video", "vp8", { width: 320, height: 240, frame_rate: 25, default: true });
const FILM = [
  VIDEO,
  track(1, "audio", "opus", { language: "eng", title: "English", default: true, channel_layout: "stereo" }),
  track(2, "audio", "opus", { language: "fra", title: "Français", channel_layout: "stereo" }),
  track(3, "subtitle", "ass", { language: "eng", cannot_copy_into: ["mp4", "mov", "avi", "webm", "flv"] }),
  track(4, "video", "mjpeg", { cover: true }),
];

const video = (page) =>
  page.evaluate(() => {
    const v = document.querySelector("video");
    return { t: v.currentTime, paused: v.paused };
  });
const near = (a, b) => Math.abs(a - b) < 0.01;

async function ready(extra = {}) {
  const opened = await openPage(
    pickingHandlers({
      probe_keyframes: () => KEYFRAMES,
      probe_tracks: () => [VIDEO, track(1, "audio", "opus", { channel_layout: "mono" })],
      ...extra,
    }),
  );
  await selectClip(opened.page);
  await opened.page.getByTestId("keyframe-tick").first().waitFor();
  return opened;
}

test("the timeline: a tick per keyframe, the clip's range, click to seek, drag the handles", async () => {
  const { page } = await ready();
  assert.equal(await page.getByTestId("keyframe-tick").count(), KEYFRAMES.length);
  const bar = await page.getByTestId("timeline").boundingBox();
  const range = await page.getByTestId("timeline-range").boundingBox();
  assert.ok(Math.abs(range.width - bar.width) < 1, "the whole video is the clip at first");
  // A click at 75% of the bar seeks to 7.5 s.
  await page.mouse.click(bar.x + bar.width * 0.75, bar.y + bar.height / 2);
  await until(async () => near((await video(page)).t, 7.5), "seek to 7.5 s");
  // The in handle dragged to 30% sets the in point to 3 s.
  const handle = await page.getByTestId("in-handle").boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(bar.x + bar.width * 0.3, bar.y + bar.height / 2, { steps: 5 });
  await page.mouse.up();
  await until(
    async () => (await page.getByRole("textbox", { name: "In Point time" }).inputValue()) === "00:00:03.00",
    "in point at 3 s",
  );
  // The drag did not seek.
  assert.ok(near((await video(page)).t, 7.5));
  await page.close();
});

test("Ctrl+wheel zooms the timeline around the pointer, Shift+wheel moves along, the playhead kept in view", async () => {
  const { page } = await ready();
  const timeline = page.getByTestId("timeline");
  const view = async () => {
    const [from, to] = await Promise.all([timeline.getAttribute("data-from"), timeline.getAttribute("data-to")]);
    return { from: Number(from), to: Number(to) };
  };
  const bar = await timeline.boundingBox();
  const y = bar.y + bar.height / 2;
  // Zoomed in at 2.5 s (a quarter of the bar): 2.5 s stays under the pointer.
  // Each notch waits a moment: on a busy machine Chromium merges wheel
  // events, and a merged one is one notch.
  const notches = async (dy, enough) => {
    await page.keyboard.down("Control");
    for (let i = 0; i < 40 && !(await enough()); i++) {
      await page.mouse.wheel(0, dy);
      await new Promise((r) => setTimeout(r, 50));
    }
    await page.keyboard.up("Control");
  };
  await page.mouse.move(bar.x + bar.width * 0.25, y);
  await notches(-100, async () => (await view()).to - (await view()).from < 5);
  await until(async () => (await view()).to - (await view()).from < 5, "zoomed in");
  let v = await view();
  assert.ok(Math.abs(v.from + 0.25 * (v.to - v.from) - 2.5) < 0.01, JSON.stringify(v));
  assert.equal(await page.evaluate(() => window.visualViewport.scale), 1, "the page itself is not zoomed");
  // Only the keyframes in the window have ticks, where their times are.
  const ticks = await page.getByTestId("keyframe-tick").count();
  assert.equal(ticks, [0, 2, 4, 6, 8].filter((k) => k >= v.from && k <= v.to).length);
  await page.getByTestId("timeline-zoom").waitFor();
  // A click seeks to the time under it in the zoomed bar.
  await page.mouse.click(bar.x + bar.width * 0.75, y);
  const want = v.from + 0.75 * (v.to - v.from);
  await until(async () => Math.abs((await video(page)).t - want) < 0.02, `seek to ${want}`);
  // Shift+wheel moves the window along.
  await page.keyboard.down("Shift");
  await page.mouse.wheel(0, 200);
  await page.keyboard.up("Shift");
  await until(async () => (await view()).from > v.from, "moved along");
  // A seek out of the window brings the window to it.
  await seek(page, 9.5);
  await until(async () => (await view()).to === 10, "the window at the end");
  await page.getByTestId("playhead").waitFor();
  // Zoomed out, the whole video again.
  const whole = async () => (await view()).from === 0 && (await view()).to === 10;
  await notches(100, whole);
  await until(whole, "the whole video");
  assert.equal(await page.getByTestId("timeline-zoom").count(), 0);
  await page.close();
});

test("a keyframe ticks thinned to one every few pixels on a long video", async () => {
  const many = Array.from({ length: 2000 }, (_, i) => i * 0.005);
  const { page } = await ready({ probe_keyframes: () => many });
  const ticks = await page.getByTestId("keyframe-tick").count();
  const width = (await page.getByTestId("timeline").boundingBox()).width;
  assert.ok(ticks > 10 && ticks <= width / 4 + 1, `${ticks} ticks on ${width} px`);
  await page.close();
});

test("an in point between keyframes: the note, its buttons, and the clip's real length", async () => {
  const { page } = await ready();
  const trim = page.getByRole("button", { name: /^Trim / });
  assert.equal(await trim.innerText(), "Trim 10.0s Clip (Lossless)");
  await page.getByRole("textbox", { name: "In Point time" }).fill("00:00:03.50");
  await page.getByRole("textbox", { name: "In Point time" }).press("Enter");
  const note = page.getByTestId("keyframe-note");
  await note.waitFor();
  assert.match(
    await note.innerText(),
    /Stream copy starts at the keyframe at 00:00:02\.00, 1\.50 s before your in point/,
  );
  await shot(page, "keyframes");
  // The clip line keeps the marked length; the button tells the real one.
  assert.match(await page.getByTestId("clip-line").innerText(), /Clip duration: 0:00:06\.500/);
  assert.equal(await trim.innerText(), "Trim 8.0s Clip (Lossless)");
  await page.getByRole("button", { name: "Move to next keyframe" }).click();
  assert.equal(await page.getByRole("textbox", { name: "In Point time" }).inputValue(), "00:00:04.00");
  assert.equal(await note.count(), 0);
  assert.equal(await trim.innerText(), "Trim 6.0s Clip (Lossless)");
  await page.getByRole("textbox", { name: "In Point time" }).fill("00:00:05.00");
  await page.getByRole("textbox", { name: "In Point time" }).press("Enter");
  await page.getByRole("button", { name: "Move in point to this keyframe" }).click();
  assert.equal(await page.getByRole("textbox", { name: "In Point time" }).inputValue(), "00:00:04.00");
  await page.close();
});

test("cut at: keyframes or the exact frames, with what each end does, sent and remembered", async () => {
  let trimArgs = null;
  let endFirst = null;
  const saved = [];
  const H264 = track(0, "video", "h264", { width: 320, height: 240, frame_rate: 25, default: true });
  const { page, calls } = await ready({
    "shell:dialog_open": () => "/videos/holiday.mp4",
    "shell:dialog_save": () => "/out/clip.mp4",
    probe_tracks: () => [H264, track(1, "audio", "aac", { channel_layout: "mono" })],
    save_settings: (args) => void saved.push(args.settings),
    trim_video: (args) => {
      trimArgs = args;
      // The first run lasts until the test has read its line.
      return endFirst === null ? new Promise((resolve) => (endFirst = resolve)) : null;
    },
  });
  const trim = page.getByRole("button", { name: /^Trim / });
  await page.getByRole("textbox", { name: "In Point time" }).fill("00:00:03.50");
  await page.getByRole("textbox", { name: "In Point time" }).press("Enter");
  const choice = page.getByTestId("cut-at");
  await choice.waitFor();
  const select = choice.getByRole("combobox", { name: /Cut at/ });
  // In 3.5, out 10, keyframes every 2 s: half a second at the start, two at
  // the end at most.
  assert.match(await choice.innerText(), /the exact frames \(encodes up to 2\.5 s again at the ends\)/);
  assert.equal(await select.inputValue(), "keyframes", "keyframes by default");
  assert.match(await page.getByTestId("end-note").innerText(), /A copy ends after your out point/);
  assert.equal(await trim.innerText(), "Trim 8.0s Clip (Lossless)");
  await select.selectOption("frames");
  // The clip now starts on the in point: its length is the marked one.
  assert.equal(await trim.innerText(), "Trim 6.5s Clip (Exact Frames)");
  assert.match(
    await page.getByTestId("keyframe-note").innerText(),
    /The clip starts on your in point; from the keyframe at 00:00:04\.00 on it is copied/,
  );
  assert.match(await page.getByTestId("end-note").innerText(), /ends on the frame just before your out point/);
  await until(() => saved.length === 1, "the choice to be saved");
  assert.deepEqual(saved[0], { cutAt: "frames" });
  await shot(page, "cut-at-frames");
  await trim.click();
  await until(() => trimArgs !== null, "trim_video");
  assert.equal(trimArgs.exactStart, true);
  assert.equal(trimArgs.exactEnd, true);
  assert.equal(trimArgs.startSecs, 3.5);
  // The run says what it encodes, as the core counts it.
  const channel = calls.find((c) => c.cmd === "trim_video").channel;
  await page.evaluate(([id, m]) => window.__snipwright.deliver(id, m), [channel,
    { status: "trimming", progress: 0.3, speed: "", out_time_secs: 2, error: null,
      output_path: null, encoded_frames: [13, 4] }]);
  await until(async () => /encoding 13 frames at the start and 4 at the end, copying the rest/
    .test(await page.getByTestId("progress").innerText()), "the encoding line");
  endFirst(null);
  // In point on a keyframe: only the end is cut exactly.
  trimArgs = null;
  await until(async () => (await trim.innerText()).startsWith("Trim "), "the run to end");
  await page.getByRole("textbox", { name: "In Point time" }).fill("00:00:04.00");
  await page.getByRole("textbox", { name: "In Point time" }).press("Enter");
  await trim.click();
  await until(() => trimArgs !== null, "second trim_video");
  assert.ok(!("exactStart" in trimArgs), JSON.stringify(trimArgs));
  assert.equal(trimArgs.exactEnd, true);
  // Keyframes: the call carries neither.
  trimArgs = null;
  await until(async () => (await trim.innerText()).startsWith("Trim "), "the run to end");
  await select.selectOption("keyframes");
  await until(() => saved.length === 2, "the second choice to be saved");
  assert.deepEqual(saved[1], { cutAt: "keyframes" });
  await trim.click();
  await until(() => trimArgs !== null, "third trim_video");
  assert.ok(!("exactStart" in trimArgs) && !("exactEnd" in trimArgs), JSON.stringify(trimArgs));
  await page.close();

  // The next run starts with the saved choice; a damaged one is ignored.
  for (const [settings, checked] of [
    [{ cutAt: "frames" }, "frames"],
    [{ cutAt: "everywhere" }, "keyframes"],
    ["not an object", "keyframes"],
  ]) {
    const { page: again } = await ready({
      "shell:dialog_open": () => "/videos/holiday.mp4",
      probe_tracks: () => [H264],
      get_settings: () => settings,
    });
    const cutAt = again.getByTestId("cut-at");
    await cutAt.waitFor();
    await until(
      async () => (await cutAt.getByRole("combobox").inputValue()) === checked,
      `${JSON.stringify(settings)}: ${checked}`,
    );
    await again.close();
  }
});

test("the exact frames are disabled with the reason: a codec it cannot encode, a container the core cannot write", async () => {
  const H264 = track(0, "video", "h264", { width: 320, height: 240 });
  const FLV = track(0, "video", "flv1", {
    width: 320,
    height: 240,
    exact_start_refusal: "Exact start works on H.264, HEVC, VP8, VP9, AV1, MPEG-2 and MPEG-4 Part 2 video; this video is flv1",
  });
  for (const [file, video, reason] of [
    ["/videos/holiday.mp4", FLV, /this video is flv1/],
    // The core's table has no exact start into .m4v; the page agrees.
    ["/videos/holiday.m4v", H264, /Exact start writes MKV, MP4, MOV, WebM, MPEG-TS, AVI, MPG and VOB files/],
    // Nor H.264 into AVI, which takes MPEG-4 Part 2 alone.
    ["/videos/holiday.avi", H264, /: Exact start writes AVI files of MPEG-4 Part 2 video; this video is h264$/],
  ]) {
    const { page } = await ready({
      "shell:dialog_open": () => file,
      probe_tracks: () => [video],
      // Even when chosen before.
      get_settings: () => ({ cutAt: "frames" }),
    });
    await page.getByRole("textbox", { name: "In Point time" }).fill("00:00:03.50");
    await page.getByRole("textbox", { name: "In Point time" }).press("Enter");
    const choice = page.getByTestId("cut-at");
    await choice.waitFor();
    assert.equal(
      await choice.locator('option[value="frames"]').evaluate((o) => o.disabled),
      true,
      file,
    );
    assert.equal(await choice.getByRole("combobox").inputValue(), "keyframes", file);
    assert.match(await page.getByTestId("exact-refusal").innerText(), reason);
    assert.equal(await page.getByRole("button", { name: /^Trim / }).innerText(), "Trim 8.0s Clip (Lossless)");
    await page.close();
  }
});

test("Up and Down jump between keyframes, Left and Right step one frame paused", async () => {
  const { page } = await ready();
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await seek(page, 3);
  for (const [key, t] of [["ArrowDown", 4], ["ArrowDown", 6], ["ArrowUp", 4], ["ArrowUp", 2],
    ["ArrowRight", 2.04], ["ArrowRight", 2.08], ["ArrowLeft", 2.04]]) {
    await page.keyboard.press(key);
    await until(async () => near((await video(page)).t, t), `${key} to ${t}`);
  }
  await page.keyboard.press("Space");
  await until(async () => !(await video(page)).paused, "playing");
  await page.keyboard.press("ArrowRight");
  await until(async () => (await video(page)).paused, "a frame step pauses first");
  assert.equal(await page.evaluate(() => window.scrollY), 0);
  await page.close();
});

test("a long keyframe pass shows how far it has come, then the ticks", async () => {
  let finish;
  const opened = await openPage(
    pickingHandlers({
      probe_keyframes: (args, call) => {
        const channel = call.channel;
        return new Promise((resolve) => (finish = { resolve, channel }));
      },
    }),
  );
  const { page } = opened;
  await selectClip(page);
  await until(() => finish !== undefined, "probe_keyframes");
  await page.evaluate(
    ([id, m]) => window.__snipwright.deliver(id, m),
    [finish.channel, { status: "reading", progress: 0.42 }],
  );
  await until(
    async () => (await page.getByTestId("keyframe-reading").count()) === 1,
    "the reading note",
  );
  assert.match(await page.getByTestId("keyframe-reading").innerText(), /Reading keyframes… 42%/);
  finish.resolve(KEYFRAMES);
  await page.getByTestId("keyframe-tick").first().waitFor();
  assert.equal(await page.getByTestId("keyframe-reading").count(), 0);
  await page.close();
});

test("a plain file shows no Tracks panel and its trim carries no track list", async () => {
  let trimArgs = null;
  const { page } = await ready({
    "shell:dialog_save": () => "/out/clip.webm",
    trim_video: (args) => {
      trimArgs = args;
      return null;
    },
  });
  assert.equal(await page.getByTestId("tracks").count(), 0);
  await page.getByRole("button", { name: /^Trim / }).click();
  await until(() => trimArgs !== null, "trim_video");
  assert.ok(!("tracks" in trimArgs), JSON.stringify(trimArgs));
  await page.close();
});

test("the Tracks panel: ticks, the container's refusals, Remove audio, and the trim's list", async () => {
  let trimArgs = null;
  const { page, logs } = await ready({
    "shell:dialog_open": () => "/videos/film.mp4",
    probe_tracks: () => FILM,
    "shell:dialog_save": () => "/out/clip.mp4",
    trim_video: (args) => {
      trimArgs = args;
      return null;
    },
  });
  const panel = page.getByTestId("tracks");
  await panel.waitFor();
  const box = (n) => panel.getByRole("checkbox").nth(n);
  // Everything ticked but the cover and the subtitles MP4 cannot hold.
  for (const [n, ticked, enabled] of [[0, true, true], [1, true, true], [2, true, true],
    [3, false, false], [4, false, true]]) {
    assert.equal(await box(n).isChecked(), ticked, `track ${n} ticked`);
    assert.equal(await box(n).isEnabled(), enabled, `track ${n} enabled`);
  }
  assert.match(
    await panel.innerText(),
    /MP4 cannot hold ASS subtitles by stream copy: save as \.mkv to keep them/,
  );
  assert.match(await panel.innerText(), /#2 · audio · opus · fra · "Français" · stereo/);
  await panel.scrollIntoViewIfNeeded();
  await shot(page, "tracks");
  // Remove audio unticks every audio track; ticking one clears it.
  await page.getByLabel("Remove audio").check();
  assert.equal(await box(1).isChecked(), false);
  assert.equal(await box(2).isChecked(), false);
  await box(2).check();
  assert.equal(await page.getByLabel("Remove audio").isChecked(), false);
  await page.getByRole("button", { name: /^Trim / }).click();
  await until(() => trimArgs !== null, "trim_video");
  assert.deepEqual(trimArgs.tracks, [0, 2]);
  assert.equal(trimArgs.removeAudio, false);
  assert.ok(logs().some((m) => m.includes("Tracks: 0, 2")));
  await page.close();
});

test("a ticked track the chosen name's container cannot hold refuses the trim with the reason", async () => {
  let trimmed = false;
  const { page } = await ready({
    "shell:dialog_open": () => "/videos/film.mkv",
    probe_tracks: () => FILM,
    "shell:dialog_save": () => "/out/clip.mp4",
    trim_video: () => {
      trimmed = true;
      return null;
    },
  });
  await page.getByTestId("tracks").waitFor();
  await page.getByRole("button", { name: /^Trim / }).click();
  await until(
    async () => /Track 3 cannot be kept: MP4 cannot hold ASS subtitles/.test(await page.innerText("body")),
    "the refusal",
  );
  assert.equal(trimmed, false);
  await page.close();
});

test("unticking every track leaves nothing to trim", async () => {
  const { page } = await ready({ probe_tracks: () => FILM });
  const panel = page.getByTestId("tracks");
  await panel.waitFor();
  for (const n of [0, 1, 2, 3]) {
    const b = panel.getByRole("checkbox").nth(n);
    if ((await b.isEnabled()) && (await b.isChecked())) await b.uncheck();
  }
  const trim = page.getByRole("button", { name: /^Tick at least one track/ });
  assert.ok(await trim.isDisabled());
  await page.close();
});

test("tags edited on the way out: the turn, a language, a title, the default; none sent unchanged", async () => {
  const calls = [];
  const { page } = await ready({
    "shell:dialog_save": () => "/out/film.mp4",
    probe_tracks: () => FILM.slice(0, 3),
    trim_video: (args) => void calls.push(args),
  });
  const trim = page.getByRole("button", { name: /^Trim / });
  // Nothing edited: the call carries no edits.
  await page.getByRole("button", { name: "Edit tags…" }).click();
  await page.getByTestId("track-tags").first().waitFor();
  await trim.click();
  await until(() => calls.length === 1, "the first trim");
  assert.ok(!("rotation" in calls[0]) && !("trackEdits" in calls[0]), JSON.stringify(calls[0]));
  await until(async () => (await trim.innerText()).startsWith("Trim "), "the run to end");
  await page.getByLabel("Track 0 turn").selectOption("90");
  await page.getByLabel("Track 2 language").fill("deu");
  await page.getByLabel("Track 2 title").fill("Deutsch");
  await page.getByLabel("Track 1 default").uncheck();
  // Typed back to what the source has: not an edit.
  await page.getByLabel("Track 1 title").fill("English");
  await shot(page, "track-tags");
  await trim.click();
  await until(() => calls.length === 2, "the second trim");
  assert.equal(calls[1].rotation, 90);
  assert.deepEqual(calls[1].trackEdits, [
    { index: 1, default: false },
    { index: 2, language: "deu", title: "Deutsch" },
  ]);
  await page.close();

  // A plain file offers the edits alone.
  const { page: plain } = await ready({ probe_tracks: () => [VIDEO] });
  await plain.getByRole("button", { name: "Edit tags…" }).click();
  await plain.getByLabel("Track 0 language").waitFor();
  await plain.close();
});
