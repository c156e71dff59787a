// The rules of the trim points and the page's keys.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadTs } from "./load_ts.mjs";

const points = await loadTs("points.ts");
const { shortcutFor, movedTime, steppedTime, pictureSpan } = await loadTs("shortcuts.ts");
const { redactToken } = await loadTs("redact.ts");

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

test("typed times read as clock texts or seconds", () => {
  for (const [text, t] of [
    ["00:01:05.50", 65.5],
    ["1:05", 65],
    ["12.25", 12.25],
    [" 2:00:00 ", 7200],
    ["90", 90],
    ["0", 0],
    ["1:60", null],
    ["1.5:10", null],
    ["1:2:3:4", null],
    ["", null],
    ["-3", null],
    ["1e3", null],
    ["ab", null],
    ["1::2", null],
  ]) {
    assert.equal(points.parseTimecode(text), t, JSON.stringify(text));
  }
});

test("a typed point lies in the video and keeps the order", () => {
  for (const [point, t, inP, outP, ok] of [
    ["in", 5, 0, 10, true],
    ["in", 10, 0, 10, false],
    ["out", 20, 0, 10, true],
    ["out", 20.5, 0, 10, false],
    ["in", -1, null, null, false],
    ["out", 3, 4, null, false],
  ]) {
    assert.equal(points.typedPointAllowed(point, t, 20, inP, outP), ok, `${point} ${t}`);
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
    ["q", "BODY", null],
    ["p", "BODY", "play-selection"],
    ["L", "BODY", "loop-selection"],
    ["c", "VIDEO", "capture-frame"],
    ["c", "INPUT", null],
  ]) {
    assert.equal(shortcutFor({ key, targetTag: tag }), action, `${key} on ${tag}`);
  }
  // Held with Ctrl, Alt or Super, the key is the desktop's.
  for (const held of ["ctrlKey", "altKey", "metaKey"]) {
    assert.equal(shortcutFor({ key: "i", targetTag: "BODY", [held]: true }), null, held);
  }
});

test("the segment list's keys, and a field keeps its own", () => {
  for (const [press, action] of [
    [{ key: "a" }, "add-segment"],
    [{ key: "F9" }, "toggle-list"],
    [{ key: "A", shiftKey: true }, "add-segment"],
    [{ key: "s" }, "split-segment"],
    [{ key: "Delete" }, "delete-segment"],
    [{ key: "ArrowUp", altKey: true }, "segment-up"],
    [{ key: "ArrowDown", altKey: true }, "segment-down"],
    [{ key: "ArrowUp", altKey: true, shiftKey: true }, null],
    [{ key: "z", ctrlKey: true }, "undo"],
    [{ key: "Z", ctrlKey: true, shiftKey: true }, "redo"],
    [{ key: "z", ctrlKey: true, altKey: true }, null],
    [{ key: "a", ctrlKey: true }, null],
    [{ key: "Delete", ctrlKey: true }, null],
  ]) {
    const name = JSON.stringify(press);
    assert.equal(shortcutFor({ targetTag: "BODY", ...press }), action, name);
    // Typing a label, Delete and Ctrl+Z are the field's.
    assert.equal(shortcutFor({ targetTag: "INPUT", ...press }), null, name);
  }
});

test("the player's keys, and where a move takes it", () => {
  for (const [key, shift, action] of [
    [" ", false, "play-pause"],
    ["Home", false, "to-start"],
    ["End", false, "to-end"],
    ["ArrowLeft", true, "back-second"],
    ["ArrowRight", true, "forward-second"],
    ["ArrowLeft", false, "back-frame"],
    ["ArrowRight", false, "forward-frame"],
    ["ArrowUp", false, "previous-keyframe"],
    ["ArrowDown", false, "next-keyframe"],
    ["ArrowUp", true, null],
  ]) {
    assert.equal(shortcutFor({ key, shiftKey: shift, targetTag: "BODY" }), action, key);
    assert.equal(shortcutFor({ key, shiftKey: shift, targetTag: "INPUT" }), null, key);
    assert.equal(shortcutFor({ key, shiftKey: shift, ctrlKey: true }), null, key);
  }
  // The end is the last frame's start: a player asked for the very end may
  // show no frame and take no further seek.
  for (const [action, current, duration, rate, to] of [
    ["to-start", 5, 10, 25, 0],
    ["to-end", 5, 10, 25, 9.96],
    ["to-end", 5, 10, null, 10 - 1 / 30],
    ["back-second", 5, 10, 25, 4],
    ["back-second", 0.4, 10, 25, 0],
    ["forward-second", 9.5, 10, 25, 9.96],
    ["forward-second", 5, Infinity, 25, 6],
    ["to-end", 5, Infinity, 25, 5],
    ["to-end", 0, 0.01, 25, 0],
  ]) {
    assert.equal(movedTime(action, current, duration, rate), to, `${action} from ${current}`);
  }
  for (const [forward, current, to] of [
    [true, 9.95, 9.96],
    [false, 0.01, 0],
    [true, 5, 5.04],
  ]) {
    assert.ok(Math.abs(steppedTime(forward, current, 10, 25) - to) < 1e-9, `step from ${current}`);
  }
});

test("the keys stop at the picture's last frame where the sound runs on", () => {
  // An FLV whose sound ends 0.1 s after its last frame at 19.96 s.
  const span = pictureSpan(20.08, 19.96, 25);
  assert.ok(Math.abs(movedTime("to-end", 3, span, 25) - 19.96) < 1e-9);
  assert.ok(Math.abs(steppedTime(true, 19.96, span, 25) - 19.96) < 1e-9);
  assert.ok(Math.abs(movedTime("forward-second", 19.5, span, 25) - 19.96) < 1e-9);
  // Unknown, or a picture that lasts as long: the player's duration.
  assert.equal(pictureSpan(20.08, null, 25), 20.08);
  assert.equal(pictureSpan(10, 9.96, 25), 10);
});

test("media URLs are logged without their token", () => {
  const token = "0123456789abcdef0123456789abcdef";
  assert.equal(
    redactToken(`[videoSrc] mediaUrl result: http://127.0.0.1:4711/${token}/3/a%20b.mkv`),
    "[videoSrc] mediaUrl result: http://127.0.0.1:4711/…/3/a%20b.mkv");
  assert.equal(redactToken(`error at http://127.0.0.1:1/${token}/1/x and http://127.0.0.1:2/${token}/2/y`),
    "error at http://127.0.0.1:1/…/1/x and http://127.0.0.1:2/…/2/y");
  for (const kept of ["/home/me/0123456789abcdef0123456789abcdef/x", "http://127.0.0.1:8/short/1/x"]) {
    assert.equal(redactToken(kept), kept);
  }
});
