// The rules of the trim points and the page's keys.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadTs } from "./load_ts.mjs";

const points = await loadTs("points.ts");
const { shortcutFor } = await loadTs("shortcuts.ts");

test("a point may not reach the other one", () => {
  for (const [t, other, inOk, outOk] of [
    [5, null, true, true],
    [5, 10, true, false],
    [10, 10, false, false],
    [11, 10, false, true],
    [0, 0, false, false],
  ]) {
    assert.equal(points.inPointAllowed(t, other), inOk, `in at ${t}, out ${other}`);
    assert.equal(points.outPointAllowed(t, other), outOk, `out at ${t}, in ${other}`);
  }
});

test("a clip needs both points and a positive length", () => {
  for (const [a, b, length, trimmable] of [
    [null, 5, null, false],
    [2, null, null, false],
    [2, 5, 3, true],
    [5, 5, 0, false],
    [6, 5, -1, false],
  ]) {
    assert.equal(points.clipLength(a, b), length, `${a}..${b}`);
    assert.equal(points.trimmable(points.clipLength(a, b)), trimmable, `${a}..${b}`);
  }
});

test("only a known, non-zero duration lets points be set", () => {
  for (const [d, known] of [[null, false], [0, false], [NaN, false], [10, true], [Infinity, true]]) {
    assert.equal(points.durationKnown(d), known, String(d));
  }
});

test("I and O in either case, never inside a text field", () => {
  for (const [key, tag, action] of [
    ["i", "BODY", "set-in"],
    ["I", undefined, "set-in"],
    ["o", "VIDEO", "set-out"],
    ["O", "BUTTON", "set-out"],
    ["i", "INPUT", null],
    ["o", "TEXTAREA", null],
    ["p", "BODY", null],
  ]) {
    assert.equal(shortcutFor({ key, targetTag: tag }), action, `${key} on ${tag}`);
  }
});
