// Which segments the player asks for and lets go of, in Node alone.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadTs } from "./load_ts.mjs";

const { segmentsFor, segmentsToDrop } = await loadTs("segments.ts");
const plan = { segment_secs: 2, count: 10 };

test("the playhead's segment, the next only near its end, and those read ahead", () => {
  for (const [t, ahead, want] of [
    [0, 0, [0]],
    [0.999, 0, [0]],
    [1.001, 0, [0, 1]],
    [1.999, 0, [0, 1]],
    [2, 0, [1]],
    [17.5, 0, [8, 9]],
    [18, 0, [9]],
    [19.5, 0, [9]],
    [25, 0, [9]],
    [-1, 0, [0]],
    [0.5, 4, [0, 1, 2]],
    [1.5, 4, [0, 1, 2, 3]],
    [16, 4, [8, 9]],
  ]) {
    assert.deepEqual(segmentsFor(plan, t, ahead), want, `t=${t} ahead=${ahead}`);
  }
});

test("segments wholly outside the kept span go, sorted", () => {
  assert.deepEqual(segmentsToDrop(plan, [9, 0, 1, 2, 5], 14, 10, 20), [0]);
  assert.deepEqual(segmentsToDrop(plan, [0, 1, 2, 3, 4, 5], 2, 1, 4), [4, 5]);
  assert.deepEqual(segmentsToDrop(plan, [3], 7, 1, 1), []);
});
