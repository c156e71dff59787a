// The timeline's pictures and sound, and the playhead's readout: the
// pictures the real core makes of the clip's keyframes along the part in
// view, the sound's outline drawn where it is loud and not where it is
// silent, finer parts asked for after a zoom.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import { clip, closeAll, openPage, pickingHandlers, seek, selectClip, until } from "./harness.mjs";
import { track } from "./track.mjs";

after(closeAll);

const here = path.dirname(fileURLToPath(import.meta.url));
const cli = process.env.SNIP_CLI ?? path.resolve(here, "../../build/snipwright-cli");

// The real core's pictures of the clip for the times the page asks.
const thumbnails = (args) =>
  JSON.parse(
    execFileSync(cli, ["probe_thumbnails", JSON.stringify({ ...args, filePath: clip })], {
      encoding: "utf8",
    })
      .trim()
      .split("\n")
      .pop(),
  );

// Loud for the first five seconds, silent after.
const outline = ({ peaksPerSecond, startSecs = 0, endSecs = 10 }) => {
  const n = Math.ceil((endSecs - startSecs) * peaksPerSecond);
  return {
    peaksPerSecond,
    startSecs,
    peaks: Array.from({ length: n }, (_, i) =>
      startSecs + i / peaksPerSecond < 5 ? [-0.8, 0.8] : [0, 0],
    ),
  };
};

test("pictures and sound along the timeline, the readout of the playhead", async () => {
  const { page, calls } = await openPage(
    pickingHandlers({
      probe_tracks: () => [
        track(0, "video", "vp8", { width: 320, height: 240, frame_rate: 25 }),
        track(1, "audio", "opus"),
      ],
      probe_thumbnails: thumbnails,
      probe_waveform: outline,
    }),
  );
  await selectClip(page);
  await until(async () => (await page.getByTestId("timeline-thumbnail").count()) > 3, "the pictures");
  const lefts = await page
    .getByTestId("timeline-thumbnail")
    .evaluateAll((els) => els.map((e) => e.getBoundingClientRect().left));
  assert.deepEqual(lefts, [...lefts].sort((a, b) => a - b), "in time order");
  const asked = calls.find((c) => c.cmd === "probe_thumbnails").args;
  assert.equal(asked.times.length, lefts.length);

  // Tall where it is loud, a hairline where it is silent.
  await until(
    () =>
      page.evaluate(() => {
        const c = document.querySelector('[data-testid="timeline-waveform"]');
        const g = c.getContext("2d");
        const lit = (x) =>
          g.getImageData(x, 0, 1, c.height).data.filter((v, i) => i % 4 === 3 && v > 0).length;
        return lit(Math.floor(c.width * 0.25)) > c.height * 0.7 && lit(Math.floor(c.width * 0.75)) <= 2;
      }),
    "the outline drawn",
  );

  await seek(page, 2);
  await until(
    async () => (await page.getByTestId("readout").innerText()) === "00:00:02.000 · frame 50",
    "the readout at 2 s",
  );

  // Zoomed in, the part in view is asked for.
  const bar = await page.getByTestId("timeline").boundingBox();
  await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
  await page.keyboard.down("Control");
  for (let i = 0; i < 6; ++i) await page.mouse.wheel(0, -100);
  await page.keyboard.up("Control");
  await until(
    () => calls.some((c) => c.cmd === "probe_waveform" && c.args.startSecs > 0),
    "the part in view's sound",
  );
  const view = await page.getByTestId("timeline").evaluate((el) => [+el.dataset.from, +el.dataset.to]);
  await until(
    () =>
      calls.some(
        (c) =>
          c.cmd === "probe_thumbnails" &&
          c.args.times.every((t) => t >= view[0] - 0.01 && t <= view[1] + 0.01),
      ),
    "the part in view's pictures",
  );
});

test("P plays the marked part and stops at its end; C saves the frame beside the video", async () => {
  const { page, calls } = await openPage(
    pickingHandlers({
      "shell:dialog_save": (args) => `/videos/${args.defaultPath}`,
    }),
  );
  await selectClip(page);
  await seek(page, 2);
  await page.keyboard.press("i");
  await seek(page, 3);
  await page.keyboard.press("o");
  await seek(page, 6);
  await page.keyboard.press("p");
  await until(() => page.evaluate(() => !document.querySelector("video").paused), "playing");
  await until(() => page.evaluate(() => document.querySelector("video").paused), "stopped", 8000);
  const at = await page.evaluate(() => document.querySelector("video").currentTime);
  assert.ok(at >= 2.95 && at < 3.2, `stopped at the out point, not at ${at}`);

  await page.keyboard.press("c");
  await until(() => calls.some((c) => c.cmd === "capture_frame"), "the capture");
  const dialog = calls.find((c) => c.cmd === "shell:dialog_save").args;
  assert.equal(dialog.folder, "/videos");
  assert.match(dialog.defaultPath, /^holiday-00-00-0[23]\.\d{3}\.png$/);
  const capture = calls.find((c) => c.cmd === "capture_frame").args;
  assert.equal(capture.filePath, "/videos/holiday.webm");
  assert.equal(capture.outputPath, `/videos/${dialog.defaultPath}`);
});

test("Segments > Find Silence: progress and Cancel, the parts marked, then kept as segments or the parts between", async () => {
  let answer;
  const { page, calls } = await openPage(
    pickingHandlers({
      detect_segments: () => new Promise((resolve, reject) => (answer = { resolve, reject })),
      cancel_trim: () => answer.reject("Trim cancelled"),
    }),
  );
  await selectClip(page);
  const deliver = (message) =>
    page.evaluate(
      ([id, m]) => window.__snipwright.deliver(id, m),
      [calls.find((c) => c.cmd === "detect_segments").channel, message],
    );

  // A cancel ends it with nothing said against it.
  await page.evaluate(() => window.__snipwright.emit("menu-find-silence", null));
  await until(() => calls.some((c) => c.cmd === "detect_segments"), "the find");
  assert.equal(calls.find((c) => c.cmd === "detect_segments").args.kind, "silence");
  await deliver({ status: "detecting", progress: 0.42 });
  await until(
    async () => (await page.getByTestId("detect-bar").innerText()).includes("Finding silence… 42%"),
    "the progress",
  );
  await page.getByTestId("detect-bar").getByRole("button", { name: "Cancel" }).click();
  await until(async () => (await page.getByTestId("detect-bar").count()) === 0, "the bar gone");
  assert.equal(await page.getByTestId("error").count(), 0);

  for (const [take, segments] of [
    ["Add them as segments", ["00:00:02.00 – 00:00:03.00", "00:00:06.00 – 00:00:07.50"]],
    ["Add the parts between", ["00:00:00.00 – 00:00:02.00", "00:00:03.00 – 00:00:06.00", "00:00:07.50 – 00:00:10.00"]],
  ]) {
    const asked = calls.filter((c) => c.cmd === "detect_segments").length;
    await page.evaluate(() => window.__snipwright.emit("menu-find-silence", null));
    await until(() => calls.filter((c) => c.cmd === "detect_segments").length > asked, "the find");
    answer.resolve({ ranges: [{ startSecs: 6, endSecs: 7.5 }, { startSecs: 2, endSecs: 3 }] });
    await until(async () => (await page.getByTestId("timeline-found").count()) === 2, "marked");
    assert.match(await page.getByTestId("detect-bar").innerText(), /Found 2 silent parts/);
    await page.getByRole("button", { name: take }).click();
    await until(async () => (await page.getByTestId("timeline-found").count()) === 0, "taken");
    assert.deepEqual(await page.getByTestId("segment-times").allInnerTexts(), segments, take);
    // Undone, the list is as it was.
    await page.keyboard.press("Control+z");
    await until(async () => (await page.getByTestId("segment-times").count()) === 0, "undone");
  }
});

test("F9 hides the segment list and shows it again", async () => {
  const { page } = await openPage(pickingHandlers());
  await selectClip(page);
  const list = () => page.getByRole("heading", { name: "Segments" }).count();
  await until(async () => (await list()) === 1, "the list");
  await page.keyboard.press("F9");
  await until(async () => (await list()) === 0, "the list hidden");
  await page.keyboard.press("F9");
  await until(async () => (await list()) === 1, "the list again");
});
