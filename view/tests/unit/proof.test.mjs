// The done box's account of the clip read back, case by case.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadTs } from "./load_ts.mjs";

const { proofText } = await loadTs("proof.ts");
const frame = 1 / 25;

const proof = (over) => ({
  first_secs: 5.0,
  last_secs: 8.96,
  frames: 100,
  audio_start: 0.01,
  audio_end: 0.0,
  decode_errors: [],
  ...over,
});

test("where the clip starts and ends, and a warning only where it is not what was marked", () => {
  for (const [name, over, inPoint, outPoint, warnings] of [
    ["exact at both ends", {}, 5.0, 9.0, []],
    ["the in point inside the first frame", {}, 5.02, 9.0, []],
    ["a copy from the keyframe before", { first_secs: 3.5 }, 5.0, 9.0,
      ["Starts 1.50 s before your in point: a stream copy starts at a keyframe"]],
    ["a copy that keeps a frame past the out point", { last_secs: 9.04 }, 5.0, 9.0,
      ["Ends 0.08 s past your out point: a stream copy keeps the frames its last ones refer to"]],
    ["the out point inside a frame, which is left out", {}, 5.0, 9.02, []],
    ["the frame shown at the out point kept", { last_secs: 9.0 }, 5.0, 9.02,
      ["Ends 0.02 s past your out point: a stream copy keeps the frames its last ones refer to"]],
    ["ends early", { last_secs: 8.0 }, 5.0, 9.0, ["Ends 0.96 s before your out point"]],
    ["a frame short", { last_secs: 8.92 }, 5.0, 9.0, ["Ends 0.04 s before your out point"]],
    ["starts late", { first_secs: 5.5 }, 5.0, 9.0, ["Starts 0.50 s after your in point"]],
    ["sound off the picture", { audio_start: -0.72, audio_end: 0.06 }, 5.0, 9.0,
      ["The sound starts 0.72 s before the picture", "The sound ends 0.06 s after the picture"]],
    ["decoder faults", { decode_errors: ["A damaged picture at 6.0 s"] }, 5.0, 9.0,
      ["The decoder reported: A damaged picture at 6.0 s"]],
  ]) {
    const t = proofText(proof(over), inPoint, outPoint, frame);
    assert.deepEqual(t.warnings, warnings, name);
  }
  assert.equal(
    proofText(proof({ first_secs: 5.005, last_secs: 8.975, frames: 120 }), 5, 9, frame).line,
    "Starts on 00:00:05.005, ends on 00:00:08.975: 120 frames",
  );
  const lost = proofText(proof({ first_secs: null }), 5, 9, frame);
  assert.match(lost.line, /not found/);
  assert.deepEqual(lost.warnings, []);
});

test("the pictures come with their times, and only as a pair", () => {
  const url = (n) => `data:image/jpeg;base64,${n}`;
  assert.deepEqual(
    proofText(proof({ first_picture: url("A"), last_picture: url("B") }), 5, 9, frame).pictures,
    [
      { url: url("A"), caption: "First: 00:00:05.000" },
      { url: url("B"), caption: "Last: 00:00:08.960" },
    ],
  );
  assert.deepEqual(
    proofText(proof({ first_secs: null, first_picture: url("A"), last_picture: url("B") }), 5, 9, frame)
      .pictures.map((p) => p.caption),
    ["First frame", "Last: 00:00:08.960"],
  );
  for (const over of [{}, { first_picture: url("A"), last_picture: null }])
    assert.deepEqual(proofText(proof(over), 5, 9, frame).pictures, []);
});
