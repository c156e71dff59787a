#!/usr/bin/env python3
"""Checks segments cut with exact ends against their source, with FFmpeg's
own tools: every joined file or separate clip must hold exactly the source's
frames in each segment's [in, out), its frames at every end equal to the
source's (PSNR at least 40 dB; "inf" where copied), one frame's step across
every join, the sound continuous within one audio frame and starting and
ending with the picture, FFmpeg's decode silent and, for a join, GStreamer
playing it through with every frame.

  segments_check.py FFMPEG_DIR SOURCE SEGMENTS_JSON join OUT
  segments_check.py FFMPEG_DIR SOURCE SEGMENTS_JSON separate OUT1 OUT2 ...

SEGMENTS_JSON is the list as sent: [{"startSecs":..,"endSecs":..}, ...].
Prints one line per finding and exits 1 if any check fails."""
import functools
import json
import re
import subprocess
import sys

ffdir, source, segments_json, mode, *outputs = sys.argv[1:]
segments = json.loads(segments_json)
ffmpeg, ffprobe = f"{ffdir}/ffmpeg", f"{ffdir}/ffprobe"
failed = False


def check(ok, line):
    global failed
    print(("ok   " if ok else "FAIL ") + line)
    failed |= not ok


def probe(*args):
    return subprocess.run([ffprobe, "-v", "error", *args], check=True,
                          capture_output=True, text=True).stdout


@functools.cache
def start_time(path):
    """Where the file's clock starts, as the program counts it: the earliest
    start of any stream, each probed until it is known (a transport stream's
    sound may come megabytes in, past what ffprobe reads by default)."""
    value = probe("-probesize", "64M", "-analyzeduration", "20M", "-show_entries",
                  "format=start_time", "-of", "csv=p=0", path).strip()
    return float(value) if value not in ("", "N/A") else 0.0


def frame_times(path, interval=None):
    """The video's frame times on the file's own clock (0 at its start),
    in presentation order; packets marked to be discarded left out."""
    args = ["-select_streams", "v:0", "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0"]
    if interval:
        args += ["-read_intervals", interval]
    origin = start_time(path)
    times = []
    for line in probe(*args, path).splitlines():
        pts, _, flags = line.partition(",")
        if pts not in ("", "N/A") and "D" not in flags:
            times.append(float(pts) - origin)
    return sorted(set(times))


def audio_packets(path):
    """(start, end) of each packet of the first audio stream, on the clock
    of frame_times."""
    origin = start_time(path)
    out = []
    for line in probe("-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time",
                      "-of", "csv=p=0", path).splitlines():
        pts, dur = (line.split(",") + [""])[:2]
        if pts not in ("", "N/A") and dur not in ("", "N/A"):
            out.append((float(pts) - origin, float(pts) - origin + float(dur)))
    return out


def psnr(a_path, a_secs, b_path, b_secs):
    """The luma PSNR of the frame shown at a_secs in one file against the
    one at b_secs in the other (times from each file's start). The frames
    are picked by their own timestamps after a seek before them; a seek
    into an MPEG-TS may land late, so a pick that is not the frame asked
    for is tried again from further back."""
    for before in (2, 10, 40, 1e9):
        inputs, picks, wanted = [], [], []
        for n, (path, secs) in enumerate(((a_path, a_secs), (b_path, b_secs))):
            pts = secs + start_time(path)
            wanted.append(pts)
            # No seek at all near the start: one to 0 may also skip to the
            # second keyframe of an MPEG-TS.
            seek = ["-ss", f"{pts - before:.6f}"] if pts - before > 0 else []
            inputs += ["-copyts", *seek, "-i", path]
            picks.append(f"[{n}:v]select='gte(t,{pts:.6f})',trim=end_frame=1,"
                         f"showinfo@v{n},setpts=0,format=yuv420p[v{n}]")
        run = subprocess.run(
            [ffmpeg, "-v", "info", "-nostats", *inputs, "-lavfi",
             ";".join(picks) + ";[v0][v1]psnr", "-frames:v", "1", "-f", "null", "-"],
            capture_output=True, text=True)
        picked = [re.search(rf"showinfo@v{n} .*pts_time:(\S+)", run.stderr) for n in (0, 1)]
        # Each pick lies within half a frame after the time asked for.
        if all(p and 0 <= float(p.group(1)) - w < step for p, w in zip(picked, wanted)):
            found = re.search(r"PSNR y:(\S+)", run.stderr)
            return float(found.group(1)) if found else -1.0
    return -1.0


# The source's frames, read once for the whole file.
src_frames = frame_times(source)
step = min(b - a for a, b in zip(src_frames, src_frames[1:]))
# A segment holds every frame shown in [in, out): from the one on screen
# at the in point to the one before the out point; a frame within a
# millisecond of a point counts as at it, as the cut does.
following = src_frames[1:] + [float("inf")]
spans = [[t for t, n in zip(src_frames, following)
          if t < s["endSecs"] - 1e-3 and n > s["startSecs"] + 1e-3]
         for s in segments]
# Half a frame ahead of a frame's time, so that the seek lands on it.
at = lambda t: t - step / 2


def clean_decode(path):
    run = subprocess.run([ffmpeg, "-v", "error", "-i", path, "-f", "null", "-"],
                         capture_output=True, text=True)
    check(run.returncode == 0 and run.stderr == "",
          f"{path}: FFmpeg decodes it without a word {run.stderr[:300]!r}")


def sound(path, first, last):
    packets = audio_packets(path)
    if not packets:
        return
    frame = max(b - a for a, b in packets[:4])
    gaps = [b[0] - a[1] for a, b in zip(packets, packets[1:])]
    worst = max((abs(g) for g in gaps), default=0.0)
    check(worst <= frame + 1e-3, f"{path}: largest audio gap or overlap {worst * 1000:.1f} ms (one frame {frame * 1000:.1f} ms)")
    check(abs(packets[0][0] - first) <= frame + 1e-3 and abs(packets[-1][1] - last) <= frame + 1e-3,
          f"{path}: sound {packets[0][0]:.3f}-{packets[-1][1]:.3f} s, picture {first:.3f}-{last:.3f} s")


def ends(path, out_first, out_last, span):
    """The clip's frames at out_first and out_last against the source's
    first and last frames of the span."""
    a = psnr(path, at(out_first), source, at(span[0]))
    b = psnr(path, at(out_last), source, at(span[-1]))
    check(a >= 40 and b >= 40, f"{path}: PSNR {a:.1f} dB at {out_first:.3f} s, {b:.1f} dB at {out_last:.3f} s")


if mode == "join":
    (out,) = outputs
    got = frame_times(out)
    want = sum(len(s) for s in spans)
    check(len(got) == want, f"{out}: {len(got)} frames, the segments hold {want}")
    # Inside a segment each step is the source's; across a join, one frame.
    want_gaps = []
    for i, span in enumerate(spans):
        want_gaps += [b - a for a, b in zip(span, span[1:])]
        if i + 1 < len(spans):
            want_gaps.append(step)
    gaps = [b - a for a, b in zip(got, got[1:])]
    off = max((abs(g - w) for g, w in zip(gaps, want_gaps)), default=0.0)
    check(len(gaps) == len(want_gaps) and off < 1e-3,
          f"{out}: each step between frame times as the source's, one frame ({step * 1000:.2f} ms) at the joins; off by at most {off * 1000:.3f} ms")
    first = 0
    for i, span in enumerate(spans):
        last = first + len(span) - 1
        if last < len(got):
            ends(out, got[first], got[last], span)
        first = last + 1
    clean_decode(out)
    sound(out, got[0], got[-1] + step)
    gst = subprocess.run(["gst-launch-1.0", "-v", "filesrc", f"location={out}", "!", "decodebin", "!",
                          "video/x-raw", "!", "fakesink", "silent=false", "sync=false"],
                         capture_output=True, text=True, timeout=600)
    buffers = gst.stdout.count("chain")
    check(gst.returncode == 0 and buffers == want,
          f"{out}: GStreamer exit {gst.returncode}, {buffers} frames of {want}")
else:
    check(len(outputs) == len(spans), f"{len(outputs)} files for {len(spans)} segments")
    for out, span in zip(outputs, spans):
        got = frame_times(out)
        check(len(got) == len(span), f"{out}: {len(got)} frames, the source {len(span)}")
        if got:
            ends(out, got[0], got[-1], span)
            sound(out, got[0], got[-1] + step)
        clean_decode(out)

sys.exit(1 if failed else 0)
