// What the cut-at choice offers and sends, from the keyframes and points.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadTsTogether } from "./load_ts.mjs";

const { exact, formats, model } = await loadTsTogether(["exact.ts", "formats.ts", "model.ts"]);
const { exactChoice } = exact;
const { initialState } = model;
// The core's table, as get_formats answers it.
formats.readFormats(
  async () => ({ video: ["mp4", "m4v"], exactStart: ["mp4", "mov", "mkv", "ts"], unindexed: ["ts"] }),
  (e) => assert.fail(String(e)),
);
await formats.formatsRead();
const tracks = [{ index: 0, kind: "video", codec: "h264", cover: false, exact_start_refusal: null }];

const near = (a, b) => Math.abs(a - b) < 1e-9;
// The slices the choice reads.
const at = ({ path = "/v/a.mp4", keyframes, inPoint, outPoint, cutAt = "frames" }) => ({
  file: { ...initialState.file, selectedPath: path, tracks, keyframes },
  marks: { ...initialState.marks, inPoint, outPoint },
  choices: { ...initialState.choices, cutAt },
});

test("the choice names the most it encodes again and which ends it touches", () => {
  const keyframes = [0, 2, 4, 6, 8];
  for (const [name, inPoint, outPoint, span, startExact] of [
    ["both points between keyframes", 3.5, 7.3, 0.5 + 1.3, true],
    ["in point on a keyframe: only the end", 4, 7.3, 1.3, false],
    ["no keyframe between the points: all of it", 4.5, 5.5, 1.0, true],
    ["out point on a keyframe: the group before it", 3.5, 6, 0.5 + 2, true],
  ]) {
    const s = { keyframes, inPoint, outPoint };
    const c = exactChoice(at(s));
    assert.ok(c.offered && c.on, name);
    assert.ok(near(c.span, span), `${name}: ${c.span}`);
    assert.equal(c.startExact, startExact, name);
    assert.equal(exactChoice(at({ ...s, cutAt: "keyframes" })).on, false, name);
  }
});

test("nothing is offered without keyframes or a clip, and a refusal turns it off", () => {
  const s = { keyframes: [0, 2], inPoint: 1, outPoint: 3 };
  assert.ok(exactChoice(at(s)).on);
  assert.equal(exactChoice(at({ ...s, keyframes: null })).offered, false);
  assert.equal(exactChoice(at({ ...s, outPoint: 1 })).offered, false);
  const refused = exactChoice(at({ ...s, path: "/v/a.m4v" }));
  assert.ok(refused.offered && refused.refusal !== null && !refused.on && !refused.startExact);
});

test("a container the core cannot write exactly is refused by the table's own names", async () => {
  const { tracks: t, formats: f } = await loadTsTogether(["formats.ts", "tracks.ts"]);
  f.readFormats(
    async () => ({ video: ["mp4", "avi"], exactStart: ["mkv", "mp4", "mov", "webm", "ts", "mts", "m2ts"], unindexed: [] }),
    (e) => assert.fail(String(e)),
  );
  await f.formatsRead();
  assert.equal(t.exactStartRefusal(tracks, "webm"), null);
  assert.equal(t.exactStartRefusal(tracks, "avi"), "Exact start writes MKV, MP4, MOV, WebM and MPEG-TS files");
});
