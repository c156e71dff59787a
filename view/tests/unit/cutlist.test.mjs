// The segment list's pure rules: each edit, undo and redo, split, invert,
// and what a join needs.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadTs } from "./load_ts.mjs";

const { cutsReducer, emptyCuts, invertRanges, snapToKeyframes, joinRefusal } = await loadTs("cutList.ts");

const run = (actions, from = emptyCuts()) => actions.reduce(cutsReducer, from);
const spans = (h) => h.present.cuts.map((c) => [c.start, c.end, c.label]);

test("each edit of the list, and what it selects", () => {
  const three = [
    { type: "add", start: 1, end: 2 },
    { type: "add", start: 5, end: 8, label: "b" },
    { type: "add", start: 10, end: 12 },
  ];
  for (const [name, actions, want, selected] of [
    ["add keeps the order added and selects the new one", three, [[1, 2, ""], [5, 8, "b"], [10, 12, ""]], 3],
    ["an empty segment is no segment", [{ type: "add", start: 3, end: 3 }], [], null],
    ["edit one point or the label", [...three, { type: "edit", id: 2, end: 9 }, { type: "edit", id: 1, label: "a" }],
      [[1, 2, "a"], [5, 9, "b"], [10, 12, ""]], 3],
    ["an edit that would end before the start is refused", [...three, { type: "edit", id: 1, end: 0.5 }],
      [[1, 2, ""], [5, 8, "b"], [10, 12, ""]], 3],
    ["delete selects the next one down", [...three, { type: "delete", id: 2 }], [[1, 2, ""], [10, 12, ""]], 3],
    ["delete the last selects the one above", [...three, { type: "delete", id: 3 }], [[1, 2, ""], [5, 8, "b"]], 2],
    ["move up and to the end", [...three, { type: "move", id: 3, to: 0 }, { type: "move", id: 2, to: 9 }],
      [[10, 12, ""], [1, 2, ""], [5, 8, "b"]], 3],
    ["split at the playhead: the second half is selected", [...three, { type: "split", id: 2, at: 6 }],
      [[1, 2, ""], [5, 6, "b"], [6, 8, "b"], [10, 12, ""]], 4],
    ["a split outside the segment does nothing", [...three, { type: "split", id: 2, at: 9 }],
      [[1, 2, ""], [5, 8, "b"], [10, 12, ""]], 3],
    ["invert: the parts between become the list", [...three, { type: "invert", duration: 15 }],
      [[0, 1, ""], [2, 5, ""], [8, 10, ""], [12, 15, ""]], 4],
    ["replace (an import or a restore)", [...three, { type: "replace", cuts: [{ start: 0, end: 4, label: "x" }] }],
      [[0, 4, "x"]], 4],
  ]) {
    const h = run(actions);
    assert.deepEqual(spans(h), want, name);
    assert.equal(h.present.selected, selected, name);
  }
});

test("every list edit undoes and redoes; selecting is no edit", () => {
  const h = run([
    { type: "add", start: 1, end: 2 },
    { type: "add", start: 3, end: 4 },
    { type: "select", id: 1 },
    { type: "delete", id: 1 },
  ]);
  assert.deepEqual(spans(h), [[3, 4, ""]]);
  const undone = run([{ type: "undo" }], h);
  assert.deepEqual(spans(undone), [[1, 2, ""], [3, 4, ""]]);
  assert.equal(undone.present.selected, 1, "the selection as it was before the edit");
  assert.deepEqual(spans(run([{ type: "undo" }, { type: "undo" }], h)), [[1, 2, ""]]);
  assert.deepEqual(spans(run([{ type: "undo" }, { type: "redo" }], h)), [[3, 4, ""]]);
  // A new edit drops what could be redone.
  const branched = run([{ type: "undo" }, { type: "add", start: 7, end: 8 }, { type: "redo" }], h);
  assert.deepEqual(spans(branched), [[1, 2, ""], [3, 4, ""], [7, 8, ""]]);
  // Nothing to undo, nothing changes; refused edits leave no step.
  const empty = emptyCuts();
  assert.equal(cutsReducer(empty, { type: "undo" }), empty);
  assert.equal(cutsReducer(h, { type: "edit", id: 99, end: 5 }), h);
  assert.equal(cutsReducer(h, { type: "select", id: 99 }), h);
});

test("inverting, snapping to keyframes, and what a join refuses", () => {
  assert.deepEqual(invertRanges([{ start: 3, end: 5 }, { start: 0, end: 1 }, { start: 4, end: 6 }], 10), [
    { start: 1, end: 3 },
    { start: 6, end: 10 },
  ]);
  assert.deepEqual(invertRanges([{ start: 0, end: 10 }], 10), []);
  const keys = [0, 2, 4, 6, 8];
  assert.deepEqual(snapToKeyframes([{ start: 2.5, end: 5.1 }, { start: 4, end: 6 }, { start: 8.5, end: 9 }], keys, 9.5), [
    { start: 2, end: 6 },
    { start: 4, end: 6 },
    { start: 8, end: 9.5 },
  ]);
  assert.equal(joinRefusal([{ start: 0, end: 2 }, { start: 2, end: 4 }]), null, "touching is no overlap");
  assert.equal(
    joinRefusal([{ start: 6, end: 8 }, { start: 0, end: 2 }, { start: 7, end: 9.5 }]),
    "Segments 1 and 3 overlap by 1.00 s: a joined file would show those frames twice",
  );
});

test("segments of two files never overlap each other", () => {
  assert.equal(joinRefusal([{ start: 0, end: 5, input: "a" }, { start: 1, end: 4, input: "b" }]), null);
  assert.match(joinRefusal([{ start: 0, end: 5, input: "a" }, { start: 1, end: 4, input: "a" }]), /overlap/);
});
