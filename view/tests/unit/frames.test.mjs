// The frame keys by the file's own frame times: which frame each move
// names, and where the seek lands for it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadTs } from "./load_ts.mjs";

const { shownAt, inside, frameTarget, nearest } = await loadTs("frames.ts");

// A transport stream's frames: the first 21 ms into the file, one
// dropped at 0.104667, and the list read to the video's end.
const times = [0.021333, 0.063, 0.146333, 0.188, 0.229667];
const whole = { times, from_first: true, end: 0.271333 };
const middle = { times, from_first: false, end: null };

test("the frame shown at a time is the last at or before it, to the microsecond", () => {
  for (const [t, i] of [
    [0, -1], [0.021332, -1], [0.0213334, 0], [0.021333, 0], [0.062999, 0],
    [0.063, 1], [0.1, 1], [0.146333, 2], [0.3, 4],
  ])
    assert.equal(shownAt(times, t), i, `at ${t}`);
});

test("a seek lands halfway through the frame's display, the last one's too", () => {
  assert.equal(inside(whole, 0), 0.021333, "the first frame at its own time");
  assert.ok(Math.abs(inside(middle, 0) - 0.0421665) < 1e-9);
  assert.ok(Math.abs(inside(whole, 1) - 0.1046665) < 1e-9, "across the dropped frame");
  assert.ok(Math.abs(inside(whole, 4) - 0.2505) < 1e-9, "to where the video ends");
  // No end known: a quarter of the step before it into the frame.
  assert.ok(inside(middle, 4) > 0.229667 && inside(middle, 4) < 0.271333);
});

test("each move names a frame, or asks for the frames around another time", () => {
  for (const [w, t, move, want] of [
    [whole, inside(whole, 4), "to-start", 0],
    [whole, 0.1, "to-end", 4],
    [whole, inside(whole, 4), "back-frame", 3],
    [whole, inside(whole, 3), "back-frame", 2],
    [whole, inside(whole, 2), "forward-frame", 3],
    [whole, inside(whole, 0), "back-frame", 0],
    [whole, inside(whole, 4), "forward-frame", 4],
    [whole, 0, "forward-frame", 0],
    [middle, inside(middle, 0), "back-frame", null],
    [middle, inside(middle, 4), "forward-frame", null],
    [middle, 0.1, "to-start", null],
    [middle, 0.1, "to-end", null],
  ])
    assert.equal(frameTarget(w, t, move), want, `${move} from ${t}`);
  // Home, then Right twice: the second and third frames, never one twice.
  let t = inside(whole, frameTarget(whole, 0.2, "to-start"));
  const seen = [];
  for (let k = 0; k < 2; k++) {
    const j = frameTarget(whole, t, "forward-frame");
    seen.push(j);
    t = inside(whole, j);
  }
  assert.deepEqual(seen, [1, 2]);
});

test("a keyframe's time, as its list rounds it, names its frame", () => {
  assert.equal(nearest(times, 0.146333), 2);
  assert.equal(nearest(times, 0.1463325), 2);
  assert.equal(nearest(times, 0.1463335), 2);
  assert.equal(nearest(times, 0), 0);
});

test("the lists are read around the playhead as the keys need them, and a point is the frame's time", async () => {
  const asked = [];
  // The shell, answering probe_frames from one file's 250 frames at 25 a
  // second, two seconds either side.
  const all = Array.from({ length: 250 }, (_, i) => Math.round((0.021333 + i * 0.04) * 1e6) / 1e6);
  globalThis.window = {
    webkit: {
      messageHandlers: {
        snipwright: {
          postMessage: async (text) => {
            const { cmd, args } = JSON.parse(text);
            asked.push(args.atSecs);
            if (cmd !== "probe_frames") return JSON.stringify({ ok: null });
            const times = all.filter((t) => Math.abs(t - args.atSecs) <= 2);
            return JSON.stringify({
              ok: { times, from_first: times[0] === all[0], end: times.at(-1) === all.at(-1) ? 10.021333 : null },
            });
          },
        },
      },
    },
  };
  const { FrameTimes } = await loadTs("frameTimes.ts");
  const f = new FrameTimes();
  const end = await f.moved("a.ts", 3, "to-end", 10.02);
  assert.ok(Math.abs(end - (all[249] + 0.02)) < 1e-9, "End: halfway into the last frame");
  assert.equal(f.endAfter("a.ts", end), 10.021333, "O there sets the end");
  const back = await f.moved("a.ts", end, "back-frame", 10.02);
  assert.equal(asked.length, 1, "a step within the list reads nothing");
  assert.equal(f.frameTime("a.ts", back), all[248], "I there is the frame's own time");
  assert.equal(f.frameTime("a.ts", 5), null, "nothing said of a time the list does not hold");
  assert.equal(f.frameTime("b.ts", back), null, "nor of another file");
  assert.equal(await f.moved("a.ts", back, "to-start", 10.02), all[0]);
  assert.equal(asked.at(-1), 0, "Home reads the start");
  const k = await f.atKeyframe("a.ts", 2.021333);
  assert.ok(Math.abs(k - (all[50] + 0.02)) < 1e-9, "a keyframe's jump lands inside it");
});
