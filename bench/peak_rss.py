"""Peak resident memory (VmHWM) of one process alone, not its children:
/usr/bin/time would report FFmpeg's, the largest descendant.
Usage: peak_rss.py LIMIT_KIB COMMAND..."""
import subprocess
import sys
import time

limit = int(sys.argv[1])
proc = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL)
peak = 0
while proc.poll() is None:
    try:
        with open(f"/proc/{proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    peak = max(peak, int(line.split()[1]))
    except OSError:
        pass
    time.sleep(0.005)
print(f"peak RSS of {sys.argv[2].rsplit('/', 1)[-1]} alone: "
      f"{peak / 1024:.1f} MB ({peak} KiB), limit {limit / 1024:.0f} MB")
sys.exit(0 if 0 < peak <= limit else 1)
