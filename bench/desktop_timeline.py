"""The timeline's pictures and sound in the desktop program, under a
private Xvfb display, pinned to two cores: a 2-hour 1080p H.264 + AAC file
opened as a user does (Ctrl+O), timed by the page's own log from the file
chosen to the strip for the whole width (goal: 2 s) and to the sound's
outline of the whole file (goal: 10 s); then a zoom to the timeline's
middle (Ctrl+wheel), timed to the pictures of the part in view (goal:
0.3 s, the page's 120 ms settle included). Median of 3 runs.
Usage: desktop_timeline.py BUILD_DIR TWO_HOUR_FILE
"""
import datetime
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

from private_display import PrivateDisplay

build, video = sys.argv[1], sys.argv[2]
desktop = os.path.join(build, "snipwright-desktop")
screen = PrivateDisplay("snip-timeline-bench-")
env, log, xdo = screen.env, screen.log, screen.xdo


def stamp(line):
    """The log line's time of day, in seconds."""
    t = datetime.datetime.strptime(line[:12], "%H:%M:%S.%f")
    return t.hour * 3600 + t.minute * 60 + t.second + t.microsecond / 1e6


def wait_line(pattern, after=0, timeout=60):
    """The first line past line `after` that matches, and its number."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            lines = open(log).read().splitlines()
        except OSError:
            lines = []
        for i, line in enumerate(lines[after:], after):
            if re.search(pattern, line):
                return i, line
        time.sleep(0.02)
    raise TimeoutError(pattern)


strip, sound, zoom = [], [], []
for _ in range(3):
    if os.path.exists(log):
        os.remove(log)
    p = subprocess.Popen(["taskset", "-c", "0,1", desktop], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_line(r"\[init\] Log file")
    time.sleep(1)
    screen.open_video(video)
    at, chosen = wait_line(r"\[dialog\] Selected: ")
    _, pictures = wait_line(r"\[timeline\] \d+ pictures for 0\.0-", at)
    _, outline = wait_line(r"\[timeline\] the sound's outline of the whole file", at)
    strip.append(stamp(pictures) - stamp(chosen))
    sound.append(stamp(outline) - stamp(chosen))
    # Three wheel steps with Ctrl over the timeline's middle (the window's
    # default 900x700 at the screen's corner).
    time.sleep(1)
    n = len(open(log).read().splitlines())
    xdo("mousemove", "300", "462")
    xdo("keydown", "ctrl")
    xdo("click", "--repeat", "3", "--delay", "30", "4")
    xdo("keyup", "ctrl")
    wheel = time.monotonic()
    wait_line(r"\[timeline\] \d+ pictures for (?!0\.0-)", n)
    zoom.append(time.monotonic() - wheel)
    p.kill()
    p.wait()
    time.sleep(0.5)

status = 0
for name, runs, goal in (("the strip for the whole width, from the file chosen", strip, 2),
                         ("the sound's outline of the whole file, from the file chosen", sound, 10),
                         ("the part in view after a zoom, from the last wheel step", zoom, 0.3)):
    t = statistics.median(runs)
    print(f"{name}: {t:.3f} s (goal {goal} s; runs {', '.join(f'{r:.3f}' for r in runs)})")
    status |= t > goal
screen.close()
shutil.rmtree(screen.work, ignore_errors=True)
sys.exit(status)
