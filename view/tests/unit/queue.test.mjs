// The queue's rules in Node alone: what each action does to the jobs.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadTs } from "./load_ts.mjs";

const { reduceQueue, nextJob, secondsLeft, keptJobs, KEPT_PICTURES, emptyResult } =
  await loadTs("queue.ts");

const job = (title) => ({ command: "trim_video", args: {}, title, files: [] });
const run = (actions, from = []) => actions.reduce(reduceQueue, from);
const view = (jobs) => jobs.map((j) => `${j.title}:${j.state}`);

test("jobs added, run one at a time, moved, removed and tried again", () => {
  const three = run(["a", "b", "c"].map((t) => ({ type: "added", job: job(t) })));
  assert.deepEqual(three.map((j) => j.id), [1, 2, 3]);
  assert.equal(nextJob(three).title, "a");
  const a = run([{ type: "started", id: 1, atMs: 0 }], three);
  assert.equal(nextJob(a), null, "one at a time");
  const cases = [
    ["a running job is not removed", [{ type: "removed", id: 1 }], ["a:running", "b:queued", "c:queued"]],
    ["a waiting one is", [{ type: "removed", id: 2 }], ["a:running", "c:queued"]],
    ["moved down and up", [{ type: "moved", id: 2, by: 1 }], ["a:running", "c:queued", "b:queued"]],
    ["not moved past the end", [{ type: "moved", id: 3, by: 1 }], ["a:running", "b:queued", "c:queued"]],
    [
      "failed, then tried again",
      [{ type: "ended", id: 1, state: "failed", result: emptyResult() }, { type: "retried", id: 1 }],
      ["a:queued", "b:queued", "c:queued"],
    ],
    [
      "a done one is not tried again",
      [{ type: "ended", id: 1, state: "done", result: emptyResult() }, { type: "retried", id: 1 }],
      ["a:done", "b:queued", "c:queued"],
    ],
  ];
  for (const [what, actions, want] of cases) assert.deepEqual(view(run(actions, a)), want, what);
});

test("the time left at the rate so far, and the pictures kept of the latest jobs", () => {
  const [j] = run([{ type: "added", job: job("a") }, { type: "started", id: 1, atMs: 1000 }, { type: "progress", id: 1, progress: 0.25 }]);
  assert.equal(secondsLeft(j, 11000), 30);
  assert.equal(secondsLeft({ ...j, progress: 0.01 }, 11000), null, "too early to tell");
  const done = Array.from({ length: KEPT_PICTURES + 2 }, (_, i) => ({
    ...j, id: i + 1, state: "done",
    result: { ...emptyResult(), outputs: ["/o.mp4"], pictures: [{ first: "data:x", last: null }] },
  }));
  const kept = keptJobs(done);
  assert.equal(kept.filter((k) => k.result.pictures.length > 0).length, KEPT_PICTURES);
  assert.equal(kept[0].result.pictures.length, 0, "the oldest lose theirs");
  assert.deepEqual(kept[0].result.outputs, ["/o.mp4"]);
});
