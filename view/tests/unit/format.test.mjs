// The page's number texts, table by table.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadTs } from "./load_ts.mjs";

const f = await loadTs("format.ts");

test("inputFolder is the path up to its last separator", () => {
  for (const [path, folder] of [
    ["/videos/holiday.mp4", "/videos"],
    ["/holiday.mp4", "/"],
    ["holiday.mp4", ""],
    ["C:\\clips\\a.mp4", "C:\\clips"],
    ["/a b/c.d/e", "/a b/c.d"],
  ]) {
    assert.equal(f.inputFolder(path), folder, path);
  }
});

test("formatTimecode cuts hundredths and pads to two digits", () => {
  for (const [s, text] of [
    [null, "--:--:--"],
    [NaN, "--:--:--"],
    [0, "00:00:00.00"],
    [3661.257, "01:01:01.25"],
    [0.57, "00:00:00.56"],
    [360000.5, "100:00:00.50"],
    [59.999, "00:00:59.99"],
  ]) {
    assert.equal(f.formatTimecode(s), text, String(s));
  }
});

test("formatDurationWords and the time left", () => {
  for (const [s, text] of [
    [3725.9, "1h 2m 5s"],
    [60, "1m 0s"],
    [0, "0s"],
  ]) {
    assert.equal(f.formatDurationWords(s), text, String(s));
  }
  for (const [fraction, elapsed, left] of [
    [0.25, 10, 30],
    [0.5, 4, 4],
    [0.01, 10, null], // too soon to tell
    [0.5, 0.5, null],
    [1, 10, null],
  ]) {
    assert.equal(f.timeLeft(fraction, elapsed), left, `${fraction} after ${elapsed} s`);
  }
});

test("encodingWords", () => {
  for (const [counts, text] of [
    [[12, 12], "encoding 12 frames at each end, copying the rest"],
    [[1, 1], "encoding 1 frame at each end, copying the rest"],
    [[12, 0], "encoding 12 frames at the start, copying the rest"],
    [[0, 3], "encoding 3 frames at the end, copying the rest"],
    [[12, 3], "encoding 12 frames at the start and 3 at the end, copying the rest"],
    [[0, 0], "no frame needs encoding, copying it all"],
  ]) {
    assert.equal(f.encodingWords(counts), text, String(counts));
  }
});

test("formatDuration", () => {
  for (const [s, text] of [
    [7200, "2:00:00.000"],
    [3725.9, "1:02:05.900"],
    [59.9996, "0:01:00.000"],
    [7.25, "0:00:07.250"],
    [0, "0:00:00.000"],
    [-1, "0:00:00.000"],
  ]) {
    assert.equal(f.formatDuration(s), text, String(s));
  }
});

test("the properties line and its megabytes", () => {
  const info = { codec: "h264", width: 1920, height: 1080, duration_secs: 83.45 };
  for (const [bytes, mb] of [[1572864, "1.5"], [52428, "0.0"], [52429, "0.1"], [0, "0.0"]]) {
    assert.equal(
      f.propertiesLine({ ...info, file_size_bytes: bytes }),
      `${mb} MB | h264 | 1920x1080 | 0:01:23.450`,
    );
  }
});

test("the trim button's three labels", () => {
  assert.equal(f.trimLabel(true, 5), "Trimming...");
  assert.equal(f.trimLabel(false, 12.5), "Trim 12.5s Clip (Lossless)");
  assert.equal(f.trimLabel(false, 0.04), "Trim 0.0s Clip (Lossless)");
  assert.equal(f.trimLabel(false, 0.25), "Trim 0.3s Clip (Lossless)");
  assert.equal(f.trimLabel(false, null), "Trim Video (Lossless)");
  assert.equal(f.trimLabel(false, 0), "Trim Video (Lossless)");
  assert.equal(f.trimLabel(false, 6.5, true), "Trim 6.5s Clip (Exact Frames)");
});

test("proposed names and the input's extension", () => {
  assert.equal(f.proposedName("holiday.mkv", false), "trimmed-holiday.mkv");
  assert.equal(f.proposedName("holiday.mkv", true), "trimmed-no-audio-holiday.mkv");
  for (const [p, ext] of [
    ["/v/holiday.mkv", "mkv"],
    ["/v/noext", "mp4"],
    ["/v.d/noext", "mp4"],
    ["C:\\clips.old\\a.MOV", "MOV"],
    ["/v/trailing.", "mp4"],
  ]) {
    assert.equal(f.inputExtension(p), ext, p);
  }
});

test("bar width rounds halves upward", () => {
  for (const [p, w] of [[0.004, 0], [0.125, 13], [0.005, 1], [0.994, 99], [0.5, 50]]) {
    assert.equal(f.barPercent(p), w, String(p));
  }
});

test("the tip address", () => {
  assert.equal(
    f.tipUrl("snipwright.example"),
    "https://snipwright.example/.netlify/functions/tip?return=https://snipwright.example",
  );
});

test("plainError: a sentence for the system's and FFmpeg's words, none for plain ones", async () => {
  const { plainError } = await loadTs("errors.ts");
  for (const [text, sentence] of [
    ["Cannot write /out/a.mp4: No space left on device (os error 28)", /^The disk is full\./],
    ["Permission denied (os error 13)", /^The program is not allowed/],
    ["Read-only file system (os error 30)", /^That disk can only be read/],
    ["Cannot read file: No such file or directory (os error 2)", /^A file or folder was not found/],
    ["Something odd (os error 75)", /^The system refused/],
    ["ffmpeg exited with code Some(1): disk full", /^FFmpeg stopped before the clip was finished\.$/],
    ["Exact start works on H.264, HEVC, VP8, VP9, AV1, MPEG-2 and MPEG-4 Part 2 video; this video is flv1", null],
    ["Trim failed: Segments 1 and 2 overlap", null],
  ]) {
    const got = plainError(text);
    if (sentence === null) assert.equal(got, null, text);
    else assert.match(got ?? "", sentence, text);
  }
});
