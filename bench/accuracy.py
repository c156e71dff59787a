"""How exact the exact cut is, codec by container: for each pair a source
made by FFmpeg (a test picture with its frame number, a tone), cut with
both exact ends at points drawn at random between keyframes, and every
frame of each clip compared with the source's: the clip holds the frames
from the one shown at the in point to the one before the frame shown at
the out point, each once; a frame equal to its source frame byte for byte
was copied (its MD5 as FFmpeg's framemd5 counts it), any other was encoded
again and must lie at the clip's ends with a PSNR of 40 dB or more. Pairs
the program refuses are listed with its reason. Prints the matrix as
docs/accuracy.md has it; exits 1 where a cut breaks a rule.
Usage: accuracy.py BUILD_DIR [--cuts N] [--seed S] [--pairs a,b,...]
"""
import argparse
import hashlib
import json
import math
import os
import random
import subprocess
import sys
import tempfile

# name, extension, the source's video and sound options, keyframe interval
# in seconds (at 24 frames a second)
PAIRS = [
    ("H.264", "mp4", "-c:v libx264 -preset veryfast -g 48 -c:a aac", 2),
    ("H.264", "mov", "-c:v libx264 -preset veryfast -g 48 -c:a aac", 2),
    ("H.264", "mkv", "-c:v libx264 -preset veryfast -g 48 -c:a aac", 2),
    ("H.264", "ts", "-c:v libx264 -preset veryfast -g 48 -c:a aac", 2),
    ("HEVC", "mp4", "-c:v libx265 -preset veryfast -x265-params keyint=48:log-level=error -c:a aac", 2),
    ("HEVC", "mkv", "-c:v libx265 -preset veryfast -x265-params keyint=48:log-level=error -c:a aac", 2),
    ("HEVC", "ts", "-c:v libx265 -preset veryfast -x265-params keyint=48:log-level=error -c:a aac", 2),
    ("VP8", "webm", "-c:v libvpx -deadline realtime -cpu-used 8 -g 48 -c:a libopus", 2),
    ("VP8", "mkv", "-c:v libvpx -deadline realtime -cpu-used 8 -g 48 -c:a libopus", 2),
    ("VP9", "webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 48 -c:a libopus", 2),
    ("VP9", "mkv", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 48 -c:a libopus", 2),
    ("VP9", "mp4", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 48 -c:a aac", 2),
    ("AV1", "mkv", "-c:v libaom-av1 -usage realtime -cpu-used 8 -g 48 -c:a libopus", 2),
    ("AV1", "webm", "-c:v libaom-av1 -usage realtime -cpu-used 8 -g 48 -c:a libopus", 2),
    ("AV1", "mp4", "-c:v libaom-av1 -usage realtime -cpu-used 8 -g 48 -c:a aac", 2),
    ("MPEG-2", "ts", "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a mp2", 0.5),
    ("MPEG-2", "m2ts", "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a ac3", 0.5),
    ("MPEG-2", "mkv", "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a mp2", 0.5),
    ("MPEG-2", "mpg", "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -c:a mp2", 0.5),
    ("MPEG-4 Part 2", "avi", "-c:v mpeg4 -g 48 -bf 2 -q:v 3 -c:a mp3", 2),
    ("MPEG-4 Part 2", "mp4", "-c:v mpeg4 -g 48 -bf 2 -q:v 3 -c:a aac", 2),
    ("MPEG-4 Part 2", "mkv", "-c:v mpeg4 -g 48 -bf 2 -q:v 3 -c:a aac", 2),
    ("interlaced H.264", "ts", "-c:v libx264 -preset veryfast -g 48 -flags +ildct+ilme -top 1 -c:a aac", 2),
    ("interlaced MPEG-2", "ts", "-c:v mpeg2video -g 12 -bf 2 -flags +ildct+ilme -top 1 -q:v 3 -c:a mp2", 0.5),
]
SECONDS = 8
W, H = 160, 120


def key_of(pair):
    """The pair's name on the command line: "h264-ts", "mpeg4-avi"."""
    codec = pair[0].lower().replace(".", "").replace("mpeg-", "mpeg")
    return f"{codec.replace(' part 2', '').replace(' ', '-')}-{pair[1]}"


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def frames(ffmpeg, ffprobe, path):
    """Each frame shown, in order: (seconds on the program's clock, MD5,
    the picture's bytes)."""
    raw = subprocess.run([ffmpeg, "-v", "error", "-i", path, "-map", "0:v:0",
                          "-fps_mode", "passthrough", "-f", "rawvideo",
                          "-pix_fmt", "yuv420p", "-"], capture_output=True).stdout
    size = W * H * 3 // 2
    start = float(run([ffprobe, "-v", "error", "-show_entries", "format=start_time",
                       "-of", "csv=p=0", path]).stdout.strip() or 0)
    times = []
    for t in (w.strip(",") for w in run(
            [ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
             "frame=best_effort_timestamp_time", "-of", "csv=p=0", path]).stdout.split()):
        if t not in ("", "N/A"):
            times.append(float(t) - start)
        elif t == "N/A" and len(times) >= 2:
            # AVI keeps decode times only: the picture a reordering decoder
            # lets go at the end has none, and is shown a frame after the last.
            times.append(2 * times[-1] - times[-2])
    times.sort()
    pics = [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]
    return [(t, hashlib.md5(p).hexdigest(), p) for t, p in zip(times, pics)]


def psnr(a, b):
    se = sum((x - y) * (x - y) for x, y in zip(a, b))
    return 99.0 if se == 0 else 10 * math.log10(255 * 255 * len(a) / se)


def shown_at(src, t):
    """The frame shown at `t`: the last whose time, to the microsecond, is
    at or before it."""
    at = 0
    for i, f in enumerate(src):
        if round(f[0] * 1e6) <= round(t * 1e6):
            at = i
    return at


def check_cut(cli, ffmpeg, ffprobe, src, source, clip, a, b):
    """One cut's findings: (frames, copied, encoded, lowest PSNR, faults)."""
    out = run([cli, "cut", source, "-o", clip, "--from", f"{a:.3f}", "--to",
               f"{b:.3f}", "--exact", "--json"])
    last = {}
    for line in out.stdout.splitlines():
        said = json.loads(line) if line.startswith("{") else None
        last = said if isinstance(said, dict) and "status" in said else last
    if last.get("status") != "done":
        return 0, 0, 0, None, [f"{a:.3f}-{b:.3f}: {last.get('error') or out.stderr.strip()}"]
    got = frames(ffmpeg, ffprobe, clip)
    first, left_out = shown_at(src, a), shown_at(src, b)
    faults = []
    if len(got) != left_out - first:
        faults.append(f"{a:.3f}-{b:.3f}: {len(got)} frames, {left_out - first} expected")
    encoded = [j for j, f in enumerate(got) if first + j >= len(src) or f[1] != src[first + j][1]]
    copied = len(got) - len(encoded)
    # The encoded frames make a head and a tail: none between copies.
    head = next((j for j in range(len(got)) if j not in encoded), len(got))
    tail = next((j for j in range(len(got) - 1, -1, -1) if j not in encoded), -1)
    if any(head <= j <= tail for j in encoded):
        faults.append(f"{a:.3f}-{b:.3f}: a frame between the copied ones differs")
    low = None
    for j in encoded:
        if first + j < len(src):
            p = psnr(got[j][2], src[first + j][2])
            low = p if low is None else min(low, p)
    if low is not None and low < 40:
        faults.append(f"{a:.3f}-{b:.3f}: an encoded frame at {low:.1f} dB")
    if run([ffmpeg, "-v", "error", "-i", clip, "-f", "null", "-"]).stderr.strip():
        faults.append(f"{a:.3f}-{b:.3f}: FFmpeg reports errors decoding the clip")
    return len(got), copied, len(encoded), low, faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--cuts", type=int, default=20)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--pairs", default="")
    o = ap.parse_args()
    cli = os.path.join(o.build, "snipwright-cli")
    ffmpeg = os.path.join(o.build, "ffmpeg")
    ffprobe = os.path.join(os.path.dirname(os.path.realpath(ffmpeg)), "ffprobe")
    wanted = set(filter(None, o.pairs.split(",")))
    unknown = wanted - {key_of(p) for p in PAIRS}
    if unknown:
        print(f"No such pairs: {', '.join(sorted(unknown))}", file=sys.stderr)
        return 1
    draw = random.Random(o.seed)
    work = tempfile.mkdtemp(prefix="snip-accuracy-")
    print("| codec | container | exact | cuts | frames | copied, byte for byte | encoded again | lowest PSNR |")
    print("|---|---|---|---|---|---|---|---|")
    broken = False
    for pair in PAIRS:
        name, ext, options, gop = pair
        if wanted and key_of(pair) not in wanted:
            continue
        source = os.path.join(work, f"{key_of(pair)}.{ext}")
        made = run([ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={W}x{H}:rate=24,drawtext=text=%{{n}}:fontsize=40:x=8:y=8",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                    "-t", str(SECONDS), *options.split(), source])
        if made.returncode != 0:
            print(f"| {name} | {ext} | not made here: {made.stderr.strip()[:60]} | | | | | |")
            continue
        src = frames(ffmpeg, ffprobe, source)
        totals = [0, 0, 0]
        low, faults, refusal = None, [], None
        for _ in range(o.cuts):
            # Both points inside keyframe intervals, apart by a frame at least.
            # To the millisecond, as the program is given them.
            a = round(draw.uniform(0.1, SECONDS - 1.0), 3)
            b = round(min(SECONDS - 0.2, a + draw.uniform(0.1, SECONDS / 2)), 3)
            n, c, e, l, f = check_cut(cli, ffmpeg, ffprobe, src, source,
                                      os.path.join(work, f"clip.{ext}"), a, b)
            if n == 0 and f and "Exact start" in f[0]:
                refusal = f[0].split(": ", 1)[1]
                break
            totals = [totals[0] + n, totals[1] + c, totals[2] + e]
            low = l if low is None or (l is not None and l < low) else low
            faults += f
        if refusal:
            print(f"| {name} | {ext} | no: {refusal} | | | | | |")
            continue
        broken = broken or bool(faults)
        verdict = "yes" if not faults else f"**{len(faults)} faults**"
        print(f"| {name} | {ext} | {verdict} | {o.cuts} | {totals[0]} | {totals[1]} | {totals[2]} | "
              f"{'-' if low is None else f'{low:.1f} dB'} |")
        for f in faults[:5]:
            print(f"|  | | {f} | | | | | |")
    subprocess.run(["rm", "-rf", work])
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
