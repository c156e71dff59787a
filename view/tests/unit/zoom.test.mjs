// The timeline's zoomed window, in Node alone.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadTs } from "./load_ts.mjs";

const { zoomAround, panBy, showing, whole } = await loadTs("zoom.ts");
const near = (got, want, what) =>
  assert.ok(
    Math.abs(got.from - want.from) < 1e-9 && Math.abs(got.to - want.to) < 1e-9,
    `${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`,
  );

test("zoom keeps the time under the pointer, within the video and half a second", () => {
  for (const [what, view, at, factor, want, duration = 100] of [
    ["in at the middle", whole(100), 50, 0.5, { from: 25, to: 75 }],
    ["in at a quarter", whole(100), 25, 0.5, { from: 12.5, to: 62.5 }],
    ["in at the start", whole(100), 0, 0.1, { from: 0, to: 10 }],
    ["out past the whole", { from: 40, to: 60 }, 50, 10, { from: 0, to: 100 }],
    ["out at an edge stays inside", { from: 80, to: 100 }, 99, 2, { from: 60, to: 100 }],
    ["no narrower than half a second", { from: 10, to: 11 }, 10.5, 0.01, { from: 10.25, to: 10.75 }],
    ["a video shorter than that", whole(0.2), 0.1, 0.5, { from: 0, to: 0.2 }, 0.2],
  ]) {
    near(zoomAround(view, duration, at, factor), want, what);
  }
});

test("panning stops at the ends; the playhead is kept in view", () => {
  const v = { from: 20, to: 30 };
  near(panBy(v, 100, 5), { from: 25, to: 35 }, "along");
  near(panBy(v, 100, -50), { from: 0, to: 10 }, "before the start");
  near(panBy(v, 100, 500), { from: 90, to: 100 }, "past the end");
  near(showing(v, 100, 25), v, "already shown");
  near(showing(v, 100, 31), { from: 26, to: 36 }, "played past the edge");
  near(showing(v, 100, 99), { from: 90, to: 100 }, "End");
  near(showing(v, 100, 0), { from: 0, to: 10 }, "Home");
});
