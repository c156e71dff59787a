// The page's state changes, as tables, in Node alone.
import assert from "node:assert/strict";
import { test } from "node:test";
import { track } from "../track.mjs";
import { loadTs } from "./load_ts.mjs";

const { initialState, reduce, STARTING } = await loadTs("model.ts");

const INFO = {
  duration_secs: 10,
  codec: "h264",
  width: 320,
  height: 240,
  file_size_bytes: 1000,
  file_name: "a.mp4",
};

const run = (actions, from = initialState) => actions.reduce(reduce, from);

// The state's fields by name, whichever slice holds them, and the run's as
// the page reads them.
const SLICE = {};
for (const slice of ["file", "marks", "choices", "list"])
  for (const key of Object.keys(initialState[slice])) SLICE[key] = slice;
const view = (s) => {
  const flat = { errorMessage: s.errorMessage, helpOpen: s.helpOpen };
  for (const [key, slice] of Object.entries(SLICE)) flat[key] = s[slice][key];
  return {
    ...flat,
    trimRun: s.run.id,
    isTrimming: s.run.phase === "running",
    trimProgress: s.run.phase === "idle" ? null : s.run.progress,
  };
};
const put = (s, fields) => {
  const next = { ...s };
  for (const [key, value] of Object.entries(fields)) {
    const slice = SLICE[key];
    if (slice) next[slice] = { ...next[slice], [key]: value };
    else next[key] = value;
  }
  return next;
};
const opened = run([
  { type: "selection started", path: "/v/a.mp4" },
  { type: "probe answered", selection: 1, info: INFO },
  { type: "player url", selection: 1, url: "http://x/a.mp4", preview: null, clockOffset: 0 },
]);
const trimming = run([{ type: "trim started" }], opened);

test("a selection: started, answered, stale answers dropped", () => {
  const cases = [
    {
      what: "a new selection clears the last one's points, tracks and messages",
      from: put(opened, { inPoint: 2, errorMessage: "old", tracks: [], ticked: [1] }),
      actions: [{ type: "selection started", path: "/v/b.mkv" }],
      want: {
        selection: 2, selectedPath: "/v/b.mkv", probing: true, inPoint: null,
        outPoint: null, errorMessage: null, tracks: null, ticked: [], videoUrl: null,
      },
    },
    {
      what: "a probe with a duration sets the points to the whole file",
      actions: [
        { type: "selection started", path: "/v/a.mp4" },
        { type: "probe answered", selection: 1, info: INFO },
      ],
      want: { videoInfo: INFO, playerDuration: 10, inPoint: 0, outPoint: 10, probing: true },
    },
    {
      what: "a probe without a duration leaves the points to the player",
      actions: [
        { type: "selection started", path: "/v/a.ts" },
        { type: "probe answered", selection: 1, info: { ...INFO, duration_secs: 0 } },
      ],
      want: { playerDuration: null, inPoint: null },
    },
    {
      what: "the player's URL ends the probing",
      from: opened,
      actions: [],
      want: { videoUrl: "http://x/a.mp4", probing: false },
    },
    {
      what: "a failed selection says why and stops probing",
      actions: [
        { type: "selection started", path: "/v/a.mp4" },
        { type: "selection failed", selection: 1, error: "no such file" },
      ],
      want: { errorMessage: "Failed to read video: no such file", probing: false },
    },
    {
      what: "a probe that fails after the player started takes the player away",
      actions: [
        { type: "selection started", path: "/v/a.ts" },
        { type: "player url", selection: 1, url: "http://x/a.ts", preview: null, clockOffset: 0 },
        { type: "selection failed", selection: 1, error: "no video" },
      ],
      want: { videoUrl: null, preview: null, errorMessage: "Failed to read video: no video" },
    },
    {
      what: "the player's URL after a failed probe brings no player",
      actions: [
        { type: "selection started", path: "/v/a.ts" },
        { type: "selection failed", selection: 1, error: "no video" },
        { type: "player url", selection: 1, url: "http://x/a.ts", preview: null, clockOffset: 0 },
      ],
      want: { videoUrl: null, errorMessage: "Failed to read video: no video" },
    },
    {
      what: "answers for an older selection change nothing",
      from: run([{ type: "selection started", path: "/v/b.mp4" }], opened),
      actions: [
        { type: "probe answered", selection: 1, info: { ...INFO, duration_secs: 99 } },
        { type: "player url", selection: 1, url: "http://x/old", preview: null, clockOffset: 0 },
        { type: "selection failed", selection: 1, error: "late" },
        { type: "tracks", selection: 1, tracks: [track(0, "video", "h264")] },
        { type: "keyframes", selection: 1, keyframes: [0, 1] },
        { type: "keyframes read", selection: 1, progress: 0.5 },
      ],
      want: {
        selection: 2, videoInfo: null, videoUrl: null, errorMessage: null,
        tracks: null, keyframes: null, keyframeProgress: null, probing: true,
      },
    },
    {
      what: "no other video opens while a trim runs",
      from: trimming,
      actions: [{ type: "selection started", path: "/v/b.mp4" }],
      want: { selection: 1, selectedPath: "/v/a.mp4", isTrimming: true },
    },
    {
      what: "keyframes: progress while read, then the list",
      from: opened,
      actions: [
        { type: "keyframes read", selection: 1, progress: 0.4 },
        { type: "keyframes", selection: 1, keyframes: [0, 2, 4] },
      ],
      want: { keyframes: [0, 2, 4], keyframeProgress: null },
    },
    {
      what: "keyframes that cannot be read end the progress only",
      from: run([{ type: "keyframes read", selection: 1, progress: 0.4 }], opened),
      actions: [{ type: "keyframes", selection: 1, keyframes: null }],
      want: { keyframes: null, keyframeProgress: null },
    },
  ];
  for (const c of cases) {
    const s = run(c.actions, c.from ?? initialState);
    for (const [key, value] of Object.entries(c.want))
      assert.deepEqual(view(s)[key], value, `${c.what}: ${key}`);
  }
});

test("the player's duration wins unless the points were moved", () => {
  const cases = [
    ["untouched points follow the player", opened, 10.04, { playerDuration: 10.04, inPoint: 0, outPoint: 10.04 }],
    ["moved points stay", put(opened, { inPoint: 3 }), 10.04, { playerDuration: 10.04, inPoint: 3, outPoint: 10 }],
    ["an unknown length does not replace a known one", opened, Number.NaN, { playerDuration: 10, outPoint: 10 }],
    ["nothing known yet takes the player's", put(opened, { playerDuration: null, inPoint: null, outPoint: null }), 7, { playerDuration: 7, inPoint: 0, outPoint: 7 }],
  ];
  for (const [what, from, duration, want] of cases) {
    const s = reduce(from, { type: "player duration", duration });
    for (const [key, value] of Object.entries(want)) assert.deepEqual(view(s)[key], value, `${what}: ${key}`);
  }
});

test("tracks: ticked on arrival, with the audio choice and the panel", () => {
  const tracks = [
    track(0, "video", "h264"),
    track(1, "audio", "aac"),
    track(2, "audio", "aac"),
    track(3, "video", "mjpeg", { cover: true }),
    track(4, "subtitle", "ass", { cannot_copy_into: ["mp4"] }),
  ];
  const listed = (removeAudio) =>
    run([{ type: "tracks", selection: 1, tracks }], put(opened, { removeAudio }));
  const cases = [
    ["all but covers and what the output cannot hold", listed(false), [], [0, 1, 2], false],
    ["no audio when it is to be removed", listed(true), [], [0], true],
    ["removing the audio unticks every audio track", listed(false), [{ type: "audio toggled", removeAudio: true }], [0], true],
    ["keeping it ticks them again", listed(true), [{ type: "audio toggled", removeAudio: false }], [0, 1, 2], false],
    ["an unticked track goes", listed(false), [{ type: "track ticked", index: 1, on: false }], [0, 2], false],
    ["ticking an audio track keeps the audio", listed(true), [{ type: "track ticked", index: 2, on: true }], [0, 2], false],
    ["ticking a track twice lists it once", listed(false), [{ type: "track ticked", index: 0, on: true }], [1, 2, 0], false],
  ];
  for (const [what, from, actions, ticked, removeAudio] of cases) {
    const s = run(actions, from);
    assert.deepEqual(s.choices.ticked, ticked, what);
    assert.equal(s.choices.removeAudio, removeAudio, what);
  }
});

test("a trim: started once, its messages, its answer", () => {
  const progress = { ...STARTING, progress: 0.5, out_time_secs: 5 };
  const done = { ...STARTING, status: "done", progress: 1, output_path: "/o/c.mp4" };
  const failed = { ...STARTING, status: "error", error: "ffmpeg exited with code None" };
  const cases = [
    {
      what: "starting clears the last error and shows the start",
      from: put(opened, { errorMessage: "old" }),
      actions: [{ type: "trim started" }],
      want: { trimRun: 1, isTrimming: true, errorMessage: null, trimProgress: STARTING },
    },
    {
      what: "a second start while one runs changes nothing",
      from: trimming,
      actions: [{ type: "trim started" }],
      want: { trimRun: 1 },
    },
    {
      what: "progress, then done",
      from: trimming,
      actions: [
        { type: "trim message", run: 1, message: progress },
        { type: "trim message", run: 1, message: done },
        { type: "trim answered", run: 1, error: null },
      ],
      want: { isTrimming: false, trimProgress: done, errorMessage: null },
    },
    {
      what: "an error message ends the run with its text",
      from: trimming,
      actions: [
        { type: "trim message", run: 1, message: failed },
        { type: "trim answered", run: 1, error: null },
      ],
      want: { isTrimming: false, trimProgress: failed, errorMessage: "ffmpeg exited with code None" },
    },
    {
      what: "a cancel ends the run as stopped, not as an error",
      from: trimming,
      actions: [
        { type: "trim message", run: 1, message: { ...failed, error: "Trim cancelled" } },
        { type: "trim answered", run: 1, error: null },
      ],
      want: {
        isTrimming: false,
        trimProgress: { ...failed, error: "Trim cancelled" },
        errorMessage: null,
      },
    },
    {
      what: "an answer without a final message claims no result",
      from: trimming,
      actions: [
        { type: "trim message", run: 1, message: progress },
        { type: "trim answered", run: 1, error: null },
      ],
      want: { isTrimming: false, trimProgress: null, errorMessage: null },
    },
    {
      what: "a failed call says so",
      from: trimming,
      actions: [{ type: "trim answered", run: 1, error: "bad range" }],
      want: { isTrimming: false, trimProgress: null, errorMessage: "Trim failed: bad range" },
    },
    {
      what: "messages of an earlier run are dropped",
      from: run([{ type: "trim answered", run: 1, error: null }, { type: "trim started" }], trimming),
      actions: [
        { type: "trim message", run: 1, message: done },
        { type: "trim answered", run: 1, error: "late" },
      ],
      want: { trimRun: 2, isTrimming: true, trimProgress: STARTING, errorMessage: null },
    },
    {
      what: "a refused trim says why and does not start",
      from: opened,
      actions: [{ type: "trim refused", why: "None of the ticked tracks can be saved as .mp4" }],
      want: { isTrimming: false, errorMessage: "None of the ticked tracks can be saved as .mp4" },
    },
  ];
  for (const c of cases) {
    const s = run(c.actions, c.from);
    for (const [key, value] of Object.entries(c.want))
      assert.deepEqual(view(s)[key], value, `${c.what}: ${key}`);
  }
});

test("points, flashes, where to cut and help are set as asked", () => {
  const s = run(
    [
      { type: "point set", point: "in", t: 2.5 },
      { type: "point set", point: "out", t: null },
      { type: "point flashed", point: "out", flash: "error" },
      { type: "cut at chosen", cutAt: "frames" },
      { type: "help toggled", open: true },
      { type: "player error", why: "it could not be decoded" },
    ],
    opened,
  );
  assert.deepEqual(
    [s.marks.inPoint, s.marks.outPoint, s.marks.inFlash, s.marks.outFlash, s.choices.cutAt, s.helpOpen, s.file.playerError],
    [2.5, null, null, "error", "frames", true, "it could not be decoded"],
  );
});

test("the segment list and the points: added, selected, edited, offered back", () => {
  const points = (s) => [s.marks.inPoint, s.marks.outPoint];
  const spans = (s) => s.list.cuts.present.cuts.map((c) => [c.start, c.end, c.label]);
  const marked = run([
    { type: "point set", point: "in", t: 1 },
    { type: "point set", point: "out", t: 3 },
  ], opened);
  // Kept, and a new segment starts where it ends.
  const added = run([{ type: "segment added" }], marked);
  assert.deepEqual(spans(added), [[1, 3, ""]]);
  assert.deepEqual(points(added), [3, 10]);
  assert.equal(added.list.cuts.present.selected, null);
  // Nothing to keep: in and out on one time.
  assert.equal(run([{ type: "point set", point: "out", t: 3 }, { type: "segment added" }], added).list.cuts, added.list.cuts);
  // Selected, its points are the cards'; moving a point edits it.
  const id = added.list.cuts.present.cuts[0].id;
  const selected = run([{ type: "cuts", action: { type: "select", id } }], added);
  assert.deepEqual(points(selected), [1, 3]);
  const edited = run([{ type: "point set", point: "out", t: 2.5 }], selected);
  assert.deepEqual(spans(edited), [[1, 2.5, ""]]);
  // While one is selected, adding would copy it: refused.
  assert.equal(run([{ type: "segment added" }], edited), edited);
  // Undone, the points follow the segment back.
  assert.deepEqual(points(run([{ type: "cuts", action: { type: "undo" } }], edited)), [1, 3]);

  const offered = run([{ type: "restore offered", selection: 1, cuts: [{ start: 4, end: 5, label: "x" }] }], opened);
  assert.deepEqual(spans(run([{ type: "restore answered", take: true }], offered)), [[4, 5, "x"]]);
  const declined = run([{ type: "restore answered", take: false }], offered);
  assert.deepEqual([declined.list.restoreOffer, spans(declined)], [null, []]);
  // A list begun before the answer is not replaced, and a late offer for
  // an older selection is dropped.
  const begun = run([{ type: "point set", point: "out", t: 2 }, { type: "segment added" }], offered);
  assert.equal(begun.list.restoreOffer, null);
  assert.equal(run([{ type: "restore offered", selection: 0, cuts: [{ start: 1, end: 2 }] }], opened), opened);
  // A new file starts with no list.
  assert.deepEqual(spans(run([{ type: "selection started", path: "/v/b.mp4" }], added)), []);
});

test("a list over several files: each segment keeps its file, a row opens its file", () => {
  const rows = (s) => s.list.cuts.present.cuts.map((c) => [c.start, c.end, c.input]);
  const points = (s) => [s.marks.inPoint, s.marks.outPoint];
  const a = run([
    { type: "point set", point: "in", t: 1 },
    { type: "point set", point: "out", t: 3 },
    { type: "segment added" },
  ], opened);
  // A second file opened beside the first keeps the list.
  const b = run([
    { type: "file added", path: "/v/b.mp4" },
    { type: "selection started", path: "/v/b.mp4", keepList: true },
    { type: "probe answered", selection: 2, info: INFO },
    { type: "point set", point: "in", t: 4 },
    { type: "point set", point: "out", t: 6 },
    { type: "segment added" },
  ], a);
  assert.deepEqual(b.files, ["/v/a.mp4", "/v/b.mp4"]);
  assert.deepEqual(rows(b), [[1, 3, "/v/a.mp4"], [4, 6, "/v/b.mp4"]]);
  // Selecting a.mp4's row in b.mp4's player leaves the points alone; the
  // page then opens a.mp4, whose probe and player keep the row's points.
  const first = b.list.cuts.present.cuts[0].id;
  const picked = run([{ type: "cuts", action: { type: "select", id: first } }], b);
  assert.deepEqual(points(picked), points(b));
  const back = run([
    { type: "selection started", path: "/v/a.mp4", keepList: true },
    { type: "probe answered", selection: 3, info: INFO },
    { type: "player duration", duration: 10.04 },
  ], picked);
  assert.deepEqual(points(back), [1, 3]);
  assert.equal(back.list.cuts.present.selected, first);
  // Opening a file on its own starts anew.
  const alone = run([{ type: "selection started", path: "/v/c.mp4" }], back);
  assert.deepEqual([alone.files, rows(alone)], [["/v/c.mp4"], []]);
  // Inverted, a file's own parts are inverted; the other file's stay.
  const inverted = run([{ type: "cuts", action: { type: "invert", duration: 10, input: "/v/a.mp4" } }], back);
  assert.deepEqual(rows(inverted), [[4, 6, "/v/b.mp4"], [0, 1, "/v/a.mp4"], [3, 10, "/v/a.mp4"]]);
});

test("a project opened: its files, its list with each file, its choices", () => {
  const s = run([{
    type: "project opened",
    files: ["/v/a.mp4", "/v/b.mp4"],
    cuts: [{ start: 1, end: 2, label: "x" }, { start: 0, end: 4, label: "", input: "/v/b.mp4" }],
    choices: { segmentMode: "join", cutAt: "frames", removeAudio: true },
  }], opened);
  assert.deepEqual(s.files, ["/v/a.mp4", "/v/b.mp4"]);
  assert.deepEqual(
    s.list.cuts.present.cuts.map((c) => [c.start, c.end, c.label, c.input]),
    [[1, 2, "x", "/v/a.mp4"], [0, 4, "", "/v/b.mp4"]],
  );
  assert.deepEqual([s.choices.segmentMode, s.choices.cutAt, s.choices.removeAudio], ["join", "frames", true]);
  // The first row is the player's file's: its points are the cards'.
  assert.deepEqual([s.marks.inPoint, s.marks.outPoint], [1, 2]);
});
