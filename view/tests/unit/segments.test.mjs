// Which segments the player asks for and lets go of, in Node alone.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadTs } from "./load_ts.mjs";

const loadedSegments = await loadTs("segments.ts");
const { segmentsFor, segmentsToDrop, windowHeld } = loadedSegments;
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

test("with the windows from the video's first frame, segment 0 takes the time before it too", () => {
  const late = { segment_secs: 2, count: 10, segment_start: 0.5 };
  for (const [t, want] of [
    [0, [0]],
    [1.4, [0]],
    [1.6, [0, 1]],
    [2.49, [0, 1]],
    [2.5, [1]],
    [19.9, [9]],
  ]) {
    assert.deepEqual(segmentsFor(late, t), want, `t=${t}`);
  }
  // Segment 0 runs to 2.5 s, segment 3 from 6.5 s.
  assert.deepEqual(segmentsToDrop(late, [0, 1, 2, 3], 3.2, 1, 10), []);
  assert.deepEqual(segmentsToDrop(late, [0, 1, 2, 3], 3.6, 1, 10), [0]);
  assert.deepEqual(segmentsToDrop(late, [0, 1, 2, 3], 0.1, 1, 6.3), [3]);
});

test("segments wholly outside the kept span go, sorted", () => {
  assert.deepEqual(segmentsToDrop(plan, [9, 0, 1, 2, 5], 14, 10, 20), [0]);
  assert.deepEqual(segmentsToDrop(plan, [0, 1, 2, 3, 4, 5], 2, 1, 4), [4, 5]);
  assert.deepEqual(segmentsToDrop(plan, [3], 7, 1, 1), []);
});

test("the core's time for an answer is read from its Server-Timing header", () => {
  const { madeMs } = loadedSegments;
  for (const [header, want] of [
    ["make;dur=123", 123],
    ["make;dur=0", 0],
    ["db;dur=5, make;dur=41.5", 41.5],
    ["remake;dur=9", null],
    ["make", null],
    ["", null],
    [null, null],
  ]) {
    assert.equal(madeMs(header), want, String(header));
  }
});

test("a window still held, or one that lost frames to its neighbour's append", () => {
  const ranges = (...spans) => ({
    length: spans.length,
    start: (i) => spans[i][0],
    end: (i) => spans[i][1],
  });
  const p = { segment_secs: 2, count: 5, duration: 9 };
  for (const [spans, i, want] of [
    [[[0, 9]], 1, true],
    [[[1.8, 4.2]], 1, true],
    // The next segment kept only its first keyframe interval.
    [[[0, 2.6]], 1, false],
    [[[0, 2.6], [3.4, 9]], 1, false],
    [[[2.2, 4]], 1, false],
    // The last window ends with the video.
    [[[7.9, 9]], 4, true],
    [[[7.9, 8.5]], 4, false],
    [[], 0, false],
  ]) {
    assert.equal(windowHeld(p, ranges(...spans), i), want, JSON.stringify(spans) + ` #${i}`);
  }
});
