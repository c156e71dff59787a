// The segment list in real Chromium against a fake shell: its edits and
// keys, its export in both modes, its keeping per file and its files.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { closeAll, openPage, pickingHandlers, realDone, seek, selectClip, shot, until } from "./harness.mjs";
import { track } from "./track.mjs";

after(closeAll);

const rows = (page) => page.getByTestId("segment-times").allInnerTexts();
const cardTime = (page, label) =>
  page.getByRole("textbox", { name: `${label} time` }).inputValue();
/** Marks from `a` to `b` seconds with I and O, and keeps it with A. */
async function keep(page, a, b) {
  await seek(page, a);
  await page.keyboard.press("i");
  await seek(page, b);
  await page.keyboard.press("o");
  await page.keyboard.press("a");
}
const span = (a, b) => `00:00:0${a} – 00:00:0${b}`;

test("the list: add, select, edit, reorder, split, delete, undo, redo, invert", async () => {
  const { page, calls } = await openPage(pickingHandlers());
  await selectClip(page);
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await keep(page, 1, 3);
  assert.deepEqual(await rows(page), [span("1.00", "3.00")]);
  // A new segment starts where the kept one ends.
  assert.equal(await cardTime(page, "In Point"), "00:00:03.00");
  assert.equal(await cardTime(page, "Out Point"), "00:00:10.00");
  await seek(page, 5);
  await page.keyboard.press("i");
  await seek(page, 7);
  await page.keyboard.press("o");
  await page.getByRole("button", { name: "Add segment (A)" }).click();
  assert.deepEqual(await rows(page), [span("1.00", "3.00"), span("5.00", "7.00")]);
  assert.equal(await page.getByTestId("timeline-segment").count(), 2);

  // A selected row's points are the cards'; a typed out point moves it,
  // and Enter there adds nothing while a row is selected.
  await page.getByTestId("segment-row").first().click();
  assert.equal(await cardTime(page, "In Point"), "00:00:01.00");
  const out = page.getByRole("textbox", { name: "Out Point time" });
  await out.fill("00:00:02.50");
  await out.press("Enter");
  assert.deepEqual(await rows(page), [span("1.00", "2.50"), span("5.00", "7.00")]);

  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Alt+ArrowDown");
  assert.deepEqual(await rows(page), [span("5.00", "7.00"), span("1.00", "2.50")]);
  // A row dragged onto another takes its place.
  const row = (i) => page.getByTestId("segment-row").nth(i);
  await row(0).dragTo(row(1));
  assert.deepEqual(await rows(page), [span("1.00", "2.50"), span("5.00", "7.00")]);
  await row(1).dragTo(row(0));
  assert.deepEqual(await rows(page), [span("5.00", "7.00"), span("1.00", "2.50")]);
  // Split the first at the playhead; the second half is selected.
  await page.getByTestId("segment-row").first().click();
  await seek(page, 6);
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("s");
  assert.deepEqual(await rows(page), [
    span("5.00", "6.00"),
    span("6.00", "7.00"),
    span("1.00", "2.50"),
  ]);
  await page.keyboard.press("Delete");
  assert.deepEqual(await rows(page), [span("5.00", "6.00"), span("1.00", "2.50")]);
  await page.keyboard.press("Control+z");
  assert.equal((await rows(page)).length, 3);
  await page.keyboard.press("Control+Shift+Z");
  assert.deepEqual(await rows(page), [span("5.00", "6.00"), span("1.00", "2.50")]);

  // A label, undone like any edit.
  const label = page.getByRole("textbox", { name: "Segment 1 label" });
  await label.fill("Goal");
  await label.press("Enter");
  assert.equal(await page.getByRole("textbox", { name: "Segment 1 label" }).inputValue(), "Goal");
  await page.getByRole("button", { name: "Undo" }).click();
  assert.equal(await page.getByRole("textbox", { name: "Segment 1 label" }).inputValue(), "");

  // The parts between the segments become the list: "cut the ads out".
  await page.getByRole("button", { name: "Invert" }).click();
  assert.deepEqual(await rows(page), [
    span("0.00", "1.00"),
    "00:00:02.50 – 00:00:05.00",
    "00:00:06.00 – 00:00:10.00",
  ]);
  // Each change was kept for the file.
  await until(
    () =>
      calls.filter((c) => c.cmd === "remember_segments").at(-1)?.args.segments.length === 3,
    "the list kept",
  );
  const kept = calls.filter((c) => c.cmd === "remember_segments").at(-1).args;
  assert.equal(kept.inputPath, "/videos/holiday.webm");
  assert.deepEqual(kept.segments[0], { startSecs: 0, endSecs: 1, label: "" });
});

/** A page with two segments whose export waits for the test. */
async function twoSegments(extra = {}) {
  const opened = await openPage(
    pickingHandlers({
      probe_keyframes: () => [0, 2, 4, 6, 8],
      export_segments: () => new Promise(() => {}),
      ...extra,
    }),
  );
  await selectClip(opened.page);
  await opened.page.locator("body").click({ position: { x: 5, y: 5 } });
  await keep(opened.page, 1, 3);
  await keep(opened.page, 5, 7);
  const deliver = (message) =>
    opened.page.evaluate(
      ([id, m]) => window.__snipwright.deliver(id, m),
      [opened.calls.find((c) => c.cmd === "export_segments").channel, message],
    );
  return { ...opened, deliver };
}
const msg = (status, extra = {}) => ({
  status, progress: 0.5, speed: "", out_time_secs: 2, error: null, output_path: null, ...extra,
});

test("each segment as its own file: a folder, one bar, the files written with their proofs", async () => {
  const opened = [];
  const t = await twoSegments({
    "shell:dialog_folder": () => "/out",
    "shell:open_clip": (args) => void opened.push(args),
  });
  const { page, calls } = t;
  await page.getByRole("button", { name: "Save 2 segments as files" }).click();
  await until(() => calls.some((c) => c.cmd === "export_segments"), "export_segments");
  assert.deepEqual(calls.find((c) => c.cmd === "shell:dialog_folder").args, { folder: "/videos" });
  const args = calls.find((c) => c.cmd === "export_segments").args;
  assert.deepEqual(args, {
    inputPath: "/videos/holiday.webm",
    segments: [
      { startSecs: 1, endSecs: 3, label: "" },
      { startSecs: 5, endSecs: 7, label: "" },
    ],
    mode: "separate",
    outputFolder: "/out",
    removeAudio: false,
    pictures: true,
  });
  // Each file's message once written: the real core's proof of the same
  // cut.
  for (const [segment, [from, to]] of [[1, [1, 3]], [2, [5, 7]]]) {
    const { proof } = realDone(from, to);
    await t.deliver(msg("trimming", { segment, output_path: `/out/holiday-${segment}.webm`, proof }));
  }
  await page.getByTestId("segment-progress").getByText("Segment 2 of 2").waitFor();
  await t.deliver(
    msg("done", { progress: 1, segment: 0, outputs: ["/out/holiday-1.webm", "/out/holiday-2.webm"] }),
  );
  const written = page.getByTestId("export-written");
  assert.match(await written.innerText(), /^Written:/);
  assert.match(await written.innerText(), /\/out\/holiday-1\.webm[^]*\/out\/holiday-2\.webm/);
  // Each with its first and last frames, read back.
  assert.equal(await written.getByTestId("proof-pictures").count(), 2);
  // (A copy starts at the keyframe before each in point.)
  const lines = await written.getByTestId("proof").allInnerTexts();
  assert.equal(lines.length, 2);
  assert.match(lines[0], /^Starts on 00:00:0[01]\.\d{3}, ends on 00:00:02\.960: \d+ frames$/);
  assert.match(lines[1], /^Starts on 00:00:0[0-5]\.\d{3}, ends on 00:00:06\.960: \d+ frames$/);
  await shot(page, "export-written");
  await written.getByRole("button", { name: "Play clip" }).nth(1).click();
  await written.getByRole("button", { name: "Show in folder" }).first().click();
  await until(() => opened.length === 2, "the shell asked to open them");
  assert.deepEqual(opened, [
    { path: "/out/holiday-2.webm", folder: false },
    { path: "/out/holiday-1.webm", folder: true },
  ]);
});

test("joined into one: keyframe notes, overlaps refused, a save dialog", async () => {
  const t = await twoSegments({ "shell:dialog_save": () => "/out/joined.webm" });
  const { page, calls } = t;
  await page.getByRole("radio", { name: "Joined into one file" }).check();
  // Copied whole: each end moves to a keyframe, and the list says so.
  const notes = await page.getByTestId("join-note").allInnerTexts();
  assert.deepEqual(notes, [
    "Segment 1 is joined from the keyframe at 00:00:00.00 to 00:00:04.00",
    "Segment 2 is joined from the keyframe at 00:00:04.00 to 00:00:08.00",
  ]);
  // Moved out to 4.5, the first would share frames with the second.
  await page.getByTestId("segment-row").first().click();
  const out = page.getByRole("textbox", { name: "Out Point time" });
  await out.fill("00:00:04.50");
  await out.press("Enter");
  assert.match(await page.getByTestId("join-refusal").innerText(), /Segments 1 and 2 overlap/);
  const button = page.getByRole("button", { name: "Join 2 segments into one file" });
  assert.equal(await button.isDisabled(), true);
  await page.keyboard.press("Control+z");
  assert.equal(await page.getByTestId("join-refusal").count(), 0);
  await button.click();
  await until(() => calls.some((c) => c.cmd === "export_segments"), "export_segments");
  const args = calls.find((c) => c.cmd === "export_segments").args;
  assert.equal(args.mode, "join");
  assert.equal(args.outputPath, "/out/joined.webm");
  assert.equal(args.chapters, true);
  assert.equal(calls.find((c) => c.cmd === "shell:dialog_save").args.defaultPath, "holiday-joined.webm");
  // A cancel keeps what was finished, and says so.
  await t.deliver(msg("error", { error: "Trim cancelled", outputs: [] }));
  await page.getByTestId("progress").getByText("Trim cancelled").waitFor();
  assert.equal(await page.getByTestId("error").count(), 0);
});

test("joined with the exact frames: no keyframe notes, frames shared refused, both ends sent", async () => {
  const t = await twoSegments({
    "shell:dialog_open": () => "/videos/holiday.mp4",
    "shell:dialog_save": () => "/out/joined.mp4",
    probe_tracks: () => [
      track(0, "video", "h264", { width: 320, height: 240, frame_rate: 25, default: true }),
    ],
  });
  const { page, calls } = t;
  await page.getByRole("radio", { name: "Joined into one file" }).check();
  await page.getByRole("combobox", { name: /Cut at/ }).selectOption("frames");
  // Each segment is cut on its marked frames: nothing moves to a keyframe,
  // so an out point at 4.5 stays clear of the next segment at 5...
  assert.equal(await page.getByTestId("join-note").count(), 0);
  await page.getByTestId("segment-row").first().click();
  const out = page.getByRole("textbox", { name: "Out Point time" });
  await out.fill("00:00:04.50");
  await out.press("Enter");
  assert.equal(await page.getByTestId("join-refusal").count(), 0);
  // ...and one at 5.5 shares frames with it.
  await out.fill("00:00:05.50");
  await out.press("Enter");
  assert.match(await page.getByTestId("join-refusal").innerText(), /Segments 1 and 2 overlap/);
  await page.keyboard.press("Control+z");
  await page.getByRole("button", { name: "Join 2 segments into one file" }).click();
  await until(() => calls.some((c) => c.cmd === "export_segments"), "export_segments");
  const args = calls.find((c) => c.cmd === "export_segments").args;
  assert.deepEqual(args.segments[0], { startSecs: 1, endSecs: 4.5, label: "" });
  assert.equal(args.exactStart, true);
  assert.equal(args.exactEnd, true);
});

test("a list from last time, a bad import that keeps the list, the list written", async () => {
  const opened = await openPage(
    pickingHandlers({
      recall_segments: () => ({
        segments: [
          { startSecs: 0, endSecs: 1, label: "a" },
          { startSecs: 2, endSecs: 3, label: "b" },
          { startSecs: 4, endSecs: 5, label: "" },
        ],
      }),
      read_cut_list: () => {
        throw 'Line 2: "x" is not a time (seconds or HH:MM:SS.mmm)';
      },
      "shell:dialog_save": () => "/lists/holiday.csv",
    }),
  );
  const { page, calls } = opened;
  await selectClip(page);
  const offer = page.getByTestId("restore-offer");
  await offer.getByText("Restore 3 segments from last time?").waitFor();
  // Nothing is forgotten before the user answers.
  assert.equal(calls.some((c) => c.cmd === "remember_segments"), false);
  await offer.getByRole("button", { name: "Restore" }).click();
  assert.equal((await rows(page)).length, 3);
  assert.equal(await page.getByRole("textbox", { name: "Segment 2 label" }).inputValue(), "b");

  await page.getByRole("button", { name: "Import list…" }).click();
  await page.getByTestId("error").getByText(/The list was not imported: Line 2/).waitFor();
  assert.equal((await rows(page)).length, 3);
  assert.equal(calls.find((c) => c.cmd === "read_cut_list").args.durationSecs, 10);

  await page.getByRole("button", { name: "Export list…" }).click();
  await until(() => calls.some((c) => c.cmd === "write_cut_list"), "write_cut_list");
  const written = calls.find((c) => c.cmd === "write_cut_list").args;
  assert.equal(written.path, "/lists/holiday.csv");
  assert.deepEqual(written.segments[0], { startSecs: 0, endSecs: 1, label: "a" });
});

// The list as the README shows it: beside the player on a wide window,
// under the rest on the default one, light and dark.
test("the list at both window sizes, light and dark", async () => {
  for (const colorScheme of ["light", "dark"]) {
    const { page } = await openPage(pickingHandlers({ probe_keyframes: () => [0, 2, 4, 6, 8] }), {
      colorScheme,
    });
    await selectClip(page);
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    for (const [a, b, name] of [[0.5, 2, "Intro"], [4, 6, "Goal"], [7, 9.5, ""]]) {
      await keep(page, a, b);
      if (name) {
        const label = page.getByRole("textbox", { name: `Segment ${(await rows(page)).length} label` });
        await label.fill(name);
        await label.press("Enter");
      }
    }
    await page.getByTestId("segment-row").nth(1).click();
    await seek(page, 4);
    const dark = colorScheme === "dark" ? "-dark" : "";
    await shot(page, `list${dark}`);
    // The window's default size: the list stands beside the player, narrower.
    await page.setViewportSize({ width: 900, height: 670 });
    await page.getByTestId("segments").scrollIntoViewIfNeeded();
    const box = await page.getByTestId("segments").boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 900, "the list fits the width");
    await shot(page, `list-narrow${dark}`);
    await page.close();
  }
});
