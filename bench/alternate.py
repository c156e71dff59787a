"""Times commands in turn, round after round, each after a preparing
command, and compares the first's median wall time to the second's; exits
1 when the ratio is above the limit. Taking them in turn, rather than all
runs of one and then of the other, gives each the same state of the page
cache and the disk's writeback, which swing a run that writes gigabytes.
Usage: alternate.py ROUNDS LIMIT PREPARE COMMAND... (shell command lines)"""
import statistics
import subprocess
import sys
import time

rounds, limit, prepare, commands = (int(sys.argv[1]), float(sys.argv[2]),
                                    sys.argv[3], sys.argv[4:])
times = [[] for _ in commands]
for n in range(rounds + 1):  # the first round warms up
    for i, command in enumerate(commands):
        subprocess.run(prepare, shell=True, check=True)
        began = time.monotonic()
        subprocess.run(command, shell=True, check=True,
                       stdout=subprocess.DEVNULL)
        if n > 0:
            times[i].append(time.monotonic() - began)
medians = [statistics.median(t) for t in times]
for command, t, m in zip(commands, times, medians):
    print(f"median {m:.3f} s ({' '.join(f'{x:.2f}' for x in t)}): {command[:60]}")
ratio = medians[0] / medians[1]
print(f"ratio {ratio:.3f} (limit {limit}); of the fastest runs "
      f"{min(times[0]) / min(times[1]):.3f}")
sys.exit(0 if ratio <= limit else 1)
