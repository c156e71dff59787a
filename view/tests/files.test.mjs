// Work across files in real Chromium against a fake shell: the queue
// (jobs kept from the last run, added while one runs, run one at a time,
// cancelled, tried again, kept at each change), a batch set up and queued,
// a list over two files and its project saved and opened again.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { closeAll, INFO, mediaUrlOf, openPage, pickingHandlers, selectClip, until } from "./harness.mjs";

after(closeAll);

const states = (page) => page.getByTestId("job-state").allInnerTexts();
const msg = (status, extra = {}) => ({
  status, progress: 0.5, speed: "", out_time_secs: 2, error: null, output_path: null, ...extra,
});

test("kept jobs come back; a stopped one is tried again; trims queue while one runs", async () => {
  const kept = [
    {
      id: 1, title: "old.mp4 00:00:01.00 – 00:00:02.00", files: ["/videos/old.mp4"],
      command: "trim_video", args: {}, state: "done", progress: 1, startedMs: 0,
      result: { outputs: ["/videos/old-clip.mp4"], pictures: [], error: null, failed: [] },
    },
    {
      id: 2, title: "old.mp4 00:00:03.00 – 00:00:04.00", files: ["/videos/old.mp4"],
      command: "trim_video", args: { inputPath: "/videos/old.mp4" }, state: "stopped",
      progress: 0.3, startedMs: 0, result: null,
    },
  ];
  const saves = [];
  // Each trim's call answers when the test says, after its last message.
  const answers = [];
  const opened = await openPage(
    pickingHandlers({
      load_queue: () => ({ jobs: kept }),
      save_queue: (args) => void saves.push(args.jobs),
      "shell:dialog_save": () => "/videos/holiday-clip.webm",
      trim_video: () => new Promise((answer) => answers.push(answer)),
    }),
  );
  const { page, calls } = opened;
  await page.getByTestId("queue").waitFor();
  assert.deepEqual(await states(page), ["Done", "Stopped when the program ended"]);
  assert.match(await page.getByTestId("job-outputs").innerText(), /old-clip\.mp4/);

  // Tried again, it runs with its own arguments.
  await page.getByRole("button", { name: "Retry" }).click();
  await until(() => calls.some((c) => c.cmd === "trim_video"), "the retried job to run");
  assert.deepEqual(calls.find((c) => c.cmd === "trim_video").args, { inputPath: "/videos/old.mp4" });
  assert.equal((await states(page))[1], "Running");

  // A trim queued while it runs waits; the running one's end starts it.
  await selectClip(page);
  await page.getByRole("button", { name: "Queue", exact: true }).first().click();
  await until(async () => (await states(page)).length === 3, "the queued trim");
  assert.equal((await states(page))[2], "Waiting");
  assert.equal(calls.filter((c) => c.cmd === "trim_video").length, 1);
  const first = calls.find((c) => c.cmd === "trim_video");
  await page.evaluate(([id, m]) => window.__snipwright.deliver(id, m), [
    first.channel,
    msg("done", { progress: 1, output_path: "/videos/old-clip-2.mp4" }),
  ]);
  answers.shift()(null);
  await until(() => calls.filter((c) => c.cmd === "trim_video").length === 2, "the next job");
  const second = calls.filter((c) => c.cmd === "trim_video")[1].args;
  assert.equal(second.inputPath, "/videos/holiday.webm");
  assert.equal(second.outputPath, "/videos/holiday-clip.webm");

  // Cancelled while it runs: the core's cancel, then the job ends so.
  await page.getByRole("button", { name: "Cancel" }).last().click();
  await until(() => calls.some((c) => c.cmd === "cancel_trim"), "cancel_trim");
  const third = calls.filter((c) => c.cmd === "trim_video")[1];
  await page.evaluate(([id, m]) => window.__snipwright.deliver(id, m), [
    third.channel,
    msg("error", { error: "ffmpeg exited with code None" }),
  ]);
  answers.shift()(null);
  await until(async () => (await states(page))[2] === "Cancelled", "the cancelled job");
  // Kept at each change: the last kept list is the one shown.
  assert.deepEqual(saves.at(-1).map((j) => j.state), ["done", "done", "cancelled"]);
});

test("a batch: the files with their lengths, the list applied, one job of the queue", async () => {
  const lengths = { "/videos/ep1.mp4": 600, "/videos/ep2.mp4": 1500.5 };
  const { page, calls } = await openPage(
    pickingHandlers({
      "shell:dialog_open_many": () => Object.keys(lengths),
      "shell:dialog_folder": () => "/out",
      list_videos: () => ["/videos/ep1.mp4", "/videos/ep3.mp4"],
      "shell:dialog_open": (args) =>
        args.filters[0].name === "Cut lists" ? "/videos/cuts.csv" : "/videos/holiday.webm",
      read_cut_list: (args) => {
        assert.equal(args.durationSecs, 1500.5, "chapter lines run to the longest file's end");
        return { segments: [{ startSecs: 1, endSecs: 2, label: "a" }, { startSecs: 5, endSecs: 9, label: "" }] };
      },
      probe_video: (args) =>
        lengths[args.filePath] !== undefined
          ? { ...INFO, duration_secs: lengths[args.filePath] }
          : INFO,
      export_batch: () => new Promise(() => {}),
    }),
  );
  await selectClip(page);
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("a"); // the whole clip as the list's one segment
  await page.evaluate(() => window.__snipwright.emit("menu-batch", null));
  const table = page.getByTestId("batch-files");
  await until(async () => (await table.innerText()).includes("00:25:00.50"), "the lengths");
  assert.match(await table.innerText(), /ep1\.mp4\s+00:10:00\.00/);
  // A folder's videos join the table; an imported list replaces the page's.
  await page.getByRole("button", { name: "Add a folder…" }).click();
  await until(async () => (await table.innerText()).includes("ep3.mp4"), "the folder's file");
  await page.getByRole("button", { name: "Import a cut list…" }).click();
  await until(
    async () => (await page.getByTestId("batch-list").innerText()).includes("imported list's 2"),
    "the imported list",
  );
  await page.getByRole("button", { name: "Choose the folder…" }).click();
  await page.getByRole("button", { name: "Add to the queue" }).click();
  await until(() => calls.some((c) => c.cmd === "export_batch"), "export_batch");
  const args = calls.find((c) => c.cmd === "export_batch").args;
  assert.deepEqual(args.inputPaths, [...Object.keys(lengths), "/videos/ep3.mp4"]);
  assert.equal(args.outputFolder, "/out");
  assert.equal(args.mode, "separate");
  assert.deepEqual(args.segments, [
    { startSecs: 1, endSecs: 2, label: "a" },
    { startSecs: 5, endSecs: 9, label: "" },
  ]);
  assert.deepEqual(await states(page), ["Running"]);
});

test("a list over two files; the project saved and opened with a file gone", async () => {
  let added = ["/videos/square.webm"];
  let picked = "/videos/holiday.webm";
  const written = [];
  const { page, calls } = await openPage(
    pickingHandlers({
      "shell:dialog_open_many": () => added,
      "shell:media_url": (args) => mediaUrlOf(args.path.split("/").pop()),
      "shell:dialog_save": () => "/videos/film.snipwright",
      write_project: (args) => void written.push(args),
      "shell:dialog_open": () => picked,
      "shell:open_project": () => ({
        files: [
          { path: "/videos/holiday.webm", size: 1, modified: 1, state: "ok" },
          { path: "/videos/square.webm", size: 1, modified: 1, state: "missing" },
        ],
        segments: [
          { startSecs: 1, endSecs: 2, label: "a" },
          { startSecs: 3, endSecs: 4, label: "", inputPath: "/videos/square.webm" },
        ],
        choices: { segmentMode: "join" },
      }),
    }),
  );
  await selectClip(page);
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("a");
  await page.evaluate(() => window.__snipwright.emit("menu-add-videos", null));
  await until(
    () => calls.some((c) => c.cmd === "shell:media_url" && c.args.path === "/videos/square.webm"),
    "the second file in the player",
  );
  await page.getByTestId("open-files").waitFor();
  await page.getByTestId("trim-section").waitFor();
  await page.keyboard.press("a");
  await until(async () => (await page.getByTestId("segment-file").count()) === 2, "two rows");
  assert.deepEqual(await page.getByTestId("segment-file").allInnerTexts(), ["holiday.webm", "square.webm"]);

  await page.evaluate(() => window.__snipwright.emit("menu-save-project", null));
  await until(() => written.length === 1, "write_project");
  assert.deepEqual(written[0].files, ["/videos/holiday.webm", "/videos/square.webm"]);
  assert.deepEqual(
    written[0].segments.map((s) => s.inputPath),
    ["/videos/holiday.webm", "/videos/square.webm"],
  );

  picked = "/videos/film.snipwright";
  await page.evaluate(() => window.__snipwright.emit("menu-open-project", null));
  await page.getByTestId("error").waitFor();
  assert.match(await page.getByTestId("error").innerText(), /square\.webm is missing/);
  assert.deepEqual(await page.getByTestId("segment-file").allInnerTexts(), ["holiday.webm", "square.webm"]);
  assert.equal(await page.getByRole("radio", { name: "Joined into one file" }).isChecked(), true);
});
