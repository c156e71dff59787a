// The page at the window's default and smallest sizes, typed points, and a
// file the player cannot show.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import {
  INFO,
  closeAll,
  mediaUrlOf,
  openPage,
  pickingHandlers,
  selectClip,
  shot,
  until,
} from "./harness.mjs";
import { track } from "./track.mjs";

after(closeAll);

const cardTime = (page, label) =>
  page.getByRole("textbox", { name: `${label} time` }).inputValue();
const flash = (page, label) =>
  page.locator(`[data-flash]:has-text("${label}")`).getAttribute("data-flash");

// The web view's share of the 900x700 default and 480x500 smallest windows,
// under the menu bar.
for (const [width, height] of [[900, 670], [480, 470]]) {
  for (const [name, w, h] of [
    ["holiday.webm", 320, 240],
    ["portrait.webm", 180, 320],
    ["square.webm", 240, 240],
  ]) {
    test(`${width}x${height}, ${name}: player, cards, clip line and Trim fit unscrolled`, async () => {
      const { page } = await openPage(
        pickingHandlers({
          // The probe gives the coded size; a phone's portrait video is
          // coded landscape with a rotation, which the player applies.
          probe_video: () => ({ ...INFO, width: Math.max(w, h), height: Math.min(w, h), file_name: name }),
          "shell:media_url": () => mediaUrlOf(name),
          // With keyframes the choice of where to cut shows too.
          probe_keyframes: () => [0, 2, 4, 6, 8],
        }),
      );
      await page.setViewportSize({ width, height });
      await selectClip(page);
      await until(
        () => page.evaluate(() => document.querySelector("video").videoHeight > 0),
        "the first frame",
      );
      await page.getByTestId("cut-at").waitFor();
      const boxes = await page.evaluate(() => {
        const box = (el) => {
          const r = el.getBoundingClientRect();
          return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
        };
        const trim = [...document.querySelectorAll("button")].find((b) =>
          b.textContent.startsWith("Trim "),
        );
        return {
          video: box(document.querySelector("video")),
          cards: [...document.querySelectorAll("[data-flash]")].map(box),
          clip: box(document.querySelector('[data-testid="clip-line"]')),
          trim: box(trim),
          scrollY: window.scrollY,
          overflowX: document.documentElement.scrollWidth > window.innerWidth,
        };
      });
      await shot(page, `fit-${width}x${height}-${name.replace(".webm", "")}`);
      assert.equal(boxes.scrollY, 0);
      assert.ok(!boxes.overflowX, "no sideways scrolling");
      for (const [what, b] of [
        ["player", boxes.video],
        ["in card", boxes.cards[0]],
        ["out card", boxes.cards[1]],
        ["clip line", boxes.clip],
        ["Trim button", boxes.trim],
      ]) {
        assert.ok(b.top >= 0 && b.bottom <= height, `${what} ${JSON.stringify(b)} within ${height}`);
      }
      // The properties line gives the size as shown.
      assert.match(await page.getByTestId("properties").innerText(), new RegExp(`\\| ${w}x${h} \\|`));
      // The picture keeps its proportions inside the player's box.
      const fit = await page.evaluate(() => getComputedStyle(document.querySelector("video")).objectFit);
      assert.equal(fit, "contain");
      await page.close();
    });
  }
}

// Every control of the workspace, seen from the page: in the window and
// not covered by another.
const unreachable = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("button, select, input, [role=slider]")]
      .filter((el) => el.getClientRects().length > 0 && !el.closest("[hidden]"))
      .flatMap((el) => {
        const r = el.getBoundingClientRect();
        const x = Math.min(r.right - 1, Math.max(r.left + 1, (r.left + r.right) / 2));
        const y = Math.min(r.bottom - 1, Math.max(r.top + 1, (r.top + r.bottom) / 2));
        const inside = r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth;
        const top = document.elementFromPoint(x, y);
        return inside && top !== null && (top === el || el.contains(top) || top.contains(el))
          ? []
          : [el.getAttribute("aria-label") || el.textContent.trim().slice(0, 40) || el.tagName];
      }),
  );

const TWO_SOUNDS = [
  track(0, "video", "vp8", { width: 320, height: 240, frame_rate: 25, default: true }),
  track(1, "audio", "opus", { language: "eng", title: "English", default: true, channel_layout: "stereo" }),
  track(2, "audio", "opus", { language: "fra", title: "Français", channel_layout: "stereo" }),
];

test("900x670 with the tracks, a keyframe note and the list open: every control in view", async () => {
  const { page } = await openPage(
    pickingHandlers({ probe_tracks: () => TWO_SOUNDS, probe_keyframes: () => [0, 2, 4, 6, 8] }),
  );
  await page.setViewportSize({ width: 900, height: 670 });
  await selectClip(page);
  await page.getByTestId("tracks").waitFor();
  const field = page.getByRole("textbox", { name: "In Point time" });
  await field.fill("3");
  await field.press("Enter");
  await page.getByTestId("keyframe-note").waitFor();
  await page.getByTestId("segments").waitFor();
  await shot(page, "fit-900x670-busy");
  assert.deepEqual(await unreachable(page), []);
  assert.equal(await page.evaluate(() => scrollY), 0);
  await page.close();
});

test("1280x770, list hidden with F9: the player is over 55% of the window's 800 px", async () => {
  const { page } = await openPage(pickingHandlers({ probe_keyframes: () => [0, 2, 4, 6, 8] }));
  await page.setViewportSize({ width: 1280, height: 770 });
  await selectClip(page);
  await page.getByTestId("segments").waitFor();
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("F9");
  await until(async () => (await page.getByTestId("segments").count()) === 0, "the list hidden");
  const box = await page.getByTestId("player").boundingBox();
  assert.ok(box.height >= 0.55 * 800, `the player is ${box.height} px high`);
  assert.ok(box.width >= 1280 - 2 * 16, `the player is ${box.width} px wide`);
  assert.deepEqual(await unreachable(page), []);
  await shot(page, "fit-1280x770-no-list");
  await page.keyboard.press("F9");
  await page.getByTestId("segments").waitFor();
  await page.close();
});

test("points typed in the cards follow the same rules and glow", async () => {
  const { page } = await openPage(pickingHandlers());
  await selectClip(page);
  const field = (label) => page.getByRole("textbox", { name: `${label} time` });
  await field("In Point").fill("0:04.5");
  await field("In Point").press("Enter");
  assert.equal(await cardTime(page, "In Point"), "00:00:04.50");
  assert.equal(await flash(page, "In Point"), "success");
  // Beyond the video, before the in point, or not a time: refused, text restored.
  for (const typed of ["11", "00:00:03", "soon"]) {
    await field("Out Point").fill(typed);
    await field("Out Point").press("Enter");
    assert.equal(await cardTime(page, "Out Point"), "00:00:10.00", typed);
    await until(async () => (await flash(page, "Out Point")) === "error", `refusal of ${typed}`);
  }
  // I typed in the field is text, not the trim key; Escape puts the value back.
  await field("Out Point").fill("8i");
  assert.equal(await cardTime(page, "Out Point"), "8i");
  await field("Out Point").press("Escape");
  assert.equal(await cardTime(page, "Out Point"), "00:00:10.00");
  assert.equal(await cardTime(page, "In Point"), "00:00:04.50");
  // Leaving the field commits it.
  await field("Out Point").fill("9");
  await page.getByLabel("Remove audio").focus();
  assert.equal(await cardTime(page, "Out Point"), "00:00:09.00");
  assert.equal(await page.getByTestId("clip-line").innerText(), "Clip duration: 0:00:04.500(of 0:00:10.000 total)");
  await page.close();
});

test("a file the player cannot show: cards from the probe, the reason, a typed clip", async () => {
  let trimArgs = null;
  const { page, logs } = await openPage(
    pickingHandlers({
      // The probe answers after the player has failed: the note still
      // names the codec.
      probe_video: async () => {
        await new Promise((r) => setTimeout(r, 1500));
        return { ...INFO, codec: "hevc", file_name: "broken.webm" };
      },
      "shell:media_url": () => mediaUrlOf("broken.webm"),
      "shell:dialog_save": () => "/out/cut.webm",
      trim_video: (args) => {
        trimArgs = args;
        return null;
      },
    }),
  );
  await selectClip(page);
  await page.getByTestId("player-error").waitFor();
  assert.equal(
    await page.getByTestId("player-error").innerText(),
    "The preview cannot show this hevc video: no decoder for its format is installed. " +
      "Type the in and out points in the cards below; the trim does not need the preview.",
  );
  assert.ok(logs().some((l) => l.startsWith("[ERROR] Video element error: code=4")));
  assert.equal(await cardTime(page, "Out Point"), "00:00:10.00");
  // The core's still stands in for the picture, at the in point.
  const still = page.getByTestId("player-still");
  const shown = (t) => async () =>
    (await still.getAttribute("src")) === `${mediaUrlOf("broken.webm")}?preview=frame:${t}` &&
    (await still.evaluate((img) => img.complete && img.naturalWidth > 0));
  await until(shown("0.000"), "the still at 0 s");
  await shot(page, "player-error");
  const field = page.getByRole("textbox", { name: "In Point time" });
  await field.fill("2");
  await field.press("Enter");
  await until(shown("2.000"), "the still at the in point");
  await page.getByRole("button", { name: /^Trim \d/ }).click();
  await until(() => trimArgs !== null, "the trim call");
  assert.equal(trimArgs.startSecs, 2);
  assert.equal(trimArgs.endSecs, 10);
  await page.close();
});

test("a preview slow to show its first frame says so; the cards are there", async () => {
  const { page, logs } = await openPage(
    pickingHandlers({
      probe_video: () => ({ ...INFO, file_name: "stalled.ts" }),
      "shell:media_url": () => mediaUrlOf("stalled.ts"),
    }),
  );
  await selectClip(page);
  assert.equal(await cardTime(page, "Out Point"), "00:00:10.00");
  assert.equal(await page.getByTestId("player-loading").count(), 0);
  await page.getByTestId("player-loading").waitFor({ timeout: 10000 });
  assert.match(
    await page.getByTestId("player-loading").innerText(),
    /^The preview is still loading: large MPEG-TS and FLV files are read to their end first\./,
  );
  assert.ok(logs().some((l) => l === "[video] No first frame after 3 s"), logs().join("\n"));
  // The button to change the video stays above the note.
  await page.getByRole("button", { name: "Change video" }).click({ trial: true });
  await page.close();
});

test("a dropped video opens like a chosen one; others are logged; none while trimming", async () => {
  const { page, calls, logs } = await openPage(
    pickingHandlers({
      "shell:dialog_save": () => "/out/cut.webm",
      trim_video: () => new Promise(() => {}),
    }),
  );
  const emit = (event, payload) =>
    page.evaluate(([e, p]) => window.__snipwright.emit(e, p), [event, payload]);
  await emit("file-drop-ignored", "not a video file: /v/notes.txt");
  await until(() => logs().includes("[drop] Ignored: not a video file: /v/notes.txt"), "the log line");
  await emit("file-dropped", "/videos/holiday.webm");
  await page.getByTestId("trim-section").waitFor();
  assert.ok(logs().includes("[drop] Selected: /videos/holiday.webm (type: string)"));
  assert.deepEqual(calls.find((c) => c.cmd === "probe_video").args, { filePath: "/videos/holiday.webm" });
  assert.ok(!calls.some((c) => c.cmd === "shell:dialog_open"), "no dialog for a drop");
  await page.getByRole("button", { name: /^Trim \d/ }).click();
  await until(() => calls.some((c) => c.cmd === "trim_video"), "the trim call");
  await emit("file-dropped", "/videos/other.webm");
  await until(() => logs().includes("[drop] Not opened: a trim is running"), "the refusal");
  assert.equal(calls.filter((c) => c.cmd === "probe_video").length, 1);
  await page.close();
});
