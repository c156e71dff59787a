"""Progress delivery of snipwright-cli trim_video.

A shim named ffmpeg, beside a copy of the CLI, runs the real ffmpeg (reading
at 5x real time, so that a run has many progress blocks), stamps each
"progress=" line the moment ffmpeg writes it, and passes the output on. This
script stamps each message the moment the CLI prints it. Both stamps are
CLOCK_MONOTONIC; the shim's own hop counts against the CLI. "done" is held
until FFmpeg has ended and the clip has taken its name, so it is timed
apart.
Usage: progress_latency.py BUILD_DIR SOURCE WORK_DIR
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

build, source, work = sys.argv[1:4]
run_dir = os.path.join(work, "latency")
os.makedirs(run_dir, exist_ok=True)
cli = os.path.join(run_dir, "snipwright-cli")
shutil.copy(os.path.join(build, "snipwright-cli"), cli)
stamps = os.path.join(run_dir, "stamps")
shim = os.path.join(run_dir, "ffmpeg")
with open(shim, "w") as f:
    f.write(f"""#!/usr/bin/env python3
import os, subprocess, sys, time
args = sys.argv[1:]
i = args.index("-i")
args[i:i] = ["-readrate", "5"]
p = subprocess.Popen([{os.path.join(build, "ffmpeg")!r}] + args,
                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
with open({stamps!r}, "w") as log:
    for line in p.stdout:
        if line.startswith(b"progress="):
            log.write(f"{{time.monotonic_ns()}}\\n")
            log.flush()
        sys.stdout.buffer.write(line)
        sys.stdout.buffer.flush()
sys.exit(p.wait())
""")
os.chmod(shim, 0o755)

args = {"inputPath": source, "outputPath": os.path.join(run_dir, "out.mkv"),
        "startSecs": 0, "endSecs": 30, "removeAudio": False}
proc = subprocess.Popen([cli, "trim_video", json.dumps(args)],
                        stdout=subprocess.PIPE)
received = []
for line in proc.stdout:
    received.append((time.monotonic_ns(), line))
proc.wait()
messages = [t for t, line in received if line.startswith(b"{")]
written = [int(x) for x in open(stamps).read().split()]
print(f"progress blocks written by ffmpeg: {len(written)}, "
      f"messages printed: {len(messages)}")
if len(written) != len(messages) or not written:
    print("a block was lost or doubled")
    sys.exit(1)
lat = [(m - w) / 1e6 for m, w in zip(messages, written)]
# "done" waits until FFmpeg has ended and the clip is in its place, so the
# last block's delay is FFmpeg's own ending plus the rename.
running, done = lat[:-1], lat[-1]
print(f"latency ms: median {statistics.median(running):.2f}, "
      f"max {max(running):.2f} (limit 50)")
print(f"done after FFmpeg's last block: {done:.1f} ms (limit 1000)")
sys.exit(0 if max(running) <= 50 and done <= 1000 else 1)
