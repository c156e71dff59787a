// The queue of exports in real Chromium against a fake shell: jobs kept
// from the last run, added while one runs, run one at a time, moved,
// cancelled, tried again, and kept at each change.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { closeAll, openPage, pickingHandlers, selectClip, until } from "./harness.mjs";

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
