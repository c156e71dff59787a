"""Progress delivery of snipwright-cli trim_video.

A shim named ffmpeg, beside a copy of the CLI, runs the real ffmpeg (reading
at 5x real time, so that a run has many progress blocks), stamps each
"progress=" line the moment ffmpeg writes it, and passes the output on. This
script stamps each message the moment the CLI prints it. Both stamps are
CLOCK_MONOTONIC; the shim's own hop counts against the CLI.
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
print(f"latency ms: median {statistics.median(lat):.2f}, "
      f"max {max(lat):.2f} (limit 50)")
sys.exit(0 if max(lat) <= 50 else 1)
