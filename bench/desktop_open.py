"""Opening a 1 GB video of each advertised container, as a user does, under
a private Xvfb display.

For each file: the time from the open dialog's Return to the trim cards
(the page's "[asset-fetch]" line, written just before it shows them) and to
the player's first frame ("canplay fired"), that frame's time from the
dialog's answer ("picked": the file dialog itself takes about half a second
after Return), and the bytes the media server
read to answer the player until that frame (its thread's rchar; the
keyframe pass reads the file in a thread of its own); then a seek to 60% of
the video by a click on the timeline, from the click to the player's
"seeked", and how far the frame it landed on lies after the keyframe it
decodes from ("from key": the player decodes that span before it shows
the frame). Goals: cards within 2 s, at most 64 MB before the first frame,
a seek within 1 s. Prints a table; exits 0 (the figures are for the
reader).
Usage: desktop_open.py BUILD_DIR RUNS FILE...
"""
import os
import shutil
import subprocess
import sys
import time

from private_display import PrivateDisplay

build, runs, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
desktop = os.path.join(build, "snipwright-desktop")
screen = PrivateDisplay("snip-open-bench-")
env, log, xdo, work = screen.env, screen.log, screen.xdo, screen.work
LIMIT = 90  # seconds before a run is given up


def rchar(pid):
    """The bytes the media server's thread has read from disk to answer the
    player (the keyframe pass reads the file in another thread)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                if f.read().strip() != "media-server":
                    continue
            with open(f"/proc/{pid}/task/{task}/io") as f:
                total += int(next(l for l in f if l.startswith("rchar")).split()[1])
        except OSError:
            pass
    return total


def logged(text):
    try:
        with open(log) as f:
            return text in f.read()
    except OSError:
        return False


def count(text):
    try:
        with open(log) as f:
            return f.read().count(text)
    except OSError:
        return 0


def stamp(text):
    """The log's time of the first line holding `text`, in seconds."""
    try:
        with open(log) as f:
            for line in f:
                if text in line:
                    h, m, s = line.split()[0].split(":")
                    return int(h) * 3600 + int(m) * 60 + float(s)
    except (OSError, ValueError):
        pass
    return None


def seeked_to():
    """The time of the log's last "seeked to", in seconds."""
    try:
        with open(log) as f:
            found = [l for l in f if "seeked to " in l]
        return float(found[-1].split("seeked to ")[1].strip().rstrip("s"))
    except (OSError, IndexError, ValueError):
        return None


def from_key(video, t):
    """How far `t` (on the program's clock: 0 at the file's start) lies after
    the keyframe at or before it, to a hundredth (the direct path's clock
    runs a few milliseconds off it in a WebM)."""
    probe = shutil.which("ffprobe") or "ffprobe"
    start = subprocess.run([probe, "-v", "error", "-show_entries", "format=start_time",
                            "-of", "csv=p=0", video], capture_output=True, text=True).stdout
    try:
        t += float(start.strip())
    except ValueError:
        pass
    out = subprocess.run([probe, "-v", "error", "-read_intervals", f"{max(0, t - 6)}%{t + 0.05}",
                          "-select_streams", "v:0", "-show_entries",
                          "packet=pts_time,dts_time,flags", "-of", "csv=p=0", video],
                         capture_output=True, text=True).stdout
    keys = []
    for line in out.splitlines():
        pts, dts, flags = (line.split(",") + ["", "", ""])[:3]
        when = pts if pts not in ("", "N/A") else dts  # an AVI gives only the latter
        if flags.startswith("K") and when not in ("", "N/A") and float(when) <= t + 1e-3:
            keys.append(float(when))
    return t - max(keys) if keys else None


def open_once(video):
    if os.path.exists(log):
        os.remove(log)
    p = subprocess.Popen([desktop], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    while not os.path.exists(log):
        time.sleep(0.01)
    time.sleep(1)
    xdo("key", "ctrl+o")
    time.sleep(1.5)
    xdo("type", "--delay", "10", video)
    time.sleep(0.3)
    base = rchar(p.pid)
    xdo("key", "Return")
    t0 = time.monotonic()
    cards = frame = None
    # The cards may come before the first frame or after it.
    while time.monotonic() - t0 < LIMIT and (frame is None or cards is None):
        now = time.monotonic() - t0
        if cards is None and logged("[asset-fetch]"):
            cards = now
        if frame is None and logged("canplay fired"):
            frame = (now, rchar(p.pid) - base)
        time.sleep(0.02)
    seek = None
    if frame is not None:
        time.sleep(0.5)
        seeks = count("seeked to")
        # A click at 60% of the timeline under the player (the window at
        # its default 900 by 700, where the player's height is capped).
        xdo("mousemove", "517", "362", "click", "1")
        t1 = time.monotonic()
        while time.monotonic() - t1 < 20 and seek is None:
            if count("seeked to") > seeks:
                seek = time.monotonic() - t1
            time.sleep(0.01)
    key = None
    if seek is not None and (target := seeked_to()) is not None:
        key = from_key(video, target)
    if os.environ.get("SNIP_BENCH_DEBUG"):
        with open(log) as f:
            print("".join(l for l in f if any(
                k in l for k in ("[video]", "[key", "[probe]", "[preview]",
                                 "[asset-fetch]", "[videoSrc]", "[dialog]")))[-4000:])
    # From the dialog's answer: what the program itself takes.
    picked, shown = stamp("[dialog] Selected"), stamp("canplay fired")
    after = shown - picked if picked is not None and shown is not None else None
    p.kill()
    p.wait()
    time.sleep(0.5)
    return cards, frame, after, seek, key


print(f"{'file':<12} {'cards s':>8} {'frame s':>8} {'picked':>7} {'MB read':>8} {'seek s':>7}"
      f" {'from key':>9}")
for video in files:
    size = os.path.getsize(video) / 1e9
    for _ in range(runs):
        cards, frame, after, seek, key = open_once(video)
        c = f"{cards:.2f}" if cards is not None else "-"
        f, mb = (f"{frame[0]:.2f}", f"{frame[1] / 1e6:.0f}") if frame else (f">{LIMIT}", "-")
        s = f"{seek:.2f}" if seek is not None else "-"
        a = f"{after:.2f}" if after is not None else "-"
        k = f"{key:.2f}" if key is not None else "-"
        print(f"{os.path.basename(video):<12} {c:>8} {f:>8} {a:>7} {mb:>8} {s:>7} {k:>9}"
              f"   ({size:.2f} GB)",
              flush=True)
screen.close()
shutil.rmtree(work, ignore_errors=True)
