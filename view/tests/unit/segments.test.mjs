// Which segments the player asks for and lets go of, in Node alone.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadTs } from "./load_ts.mjs";

const { segmentsFor, segmentsToDrop } = await loadTs("segments.ts");
const plan = { segment_secs: 2, count: 10 };

test("the playhead's segment and the next; the last alone", () => {
  for (const [t, want] of [
    [0, [0, 1]],
    [1.999, [0, 1]],
    [2, [1, 2]],
    [17.5, [8, 9]],
    [18, [9]],
    [25, [9]],
    [-1, [0, 1]],
  ]) {
    assert.deepEqual(segmentsFor(plan, t), want, `t=${t}`);
  }
});

test("segments wholly outside the kept span go, sorted", () => {
  assert.deepEqual(segmentsToDrop(plan, [9, 0, 1, 2, 5], 14, 10, 20), [0]);
  assert.deepEqual(segmentsToDrop(plan, [0, 1, 2, 3, 4, 5], 2, 1, 4), [4, 5]);
  assert.deepEqual(segmentsToDrop(plan, [3], 7, 1, 1), []);
});
