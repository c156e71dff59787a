"""Desktop benchmarks, under a private Xvfb display.

start-up: process start to the page's first bridge call (the first line of
  the diagnostic log, which the page writes after its first call answers),
  against a minimal GTK 4 + WebKitGTK window whose empty page posts one
  message; median ratio, limit 1.2.
memory: proportional set size of the program and all its descendants (the
  WebKit processes), with a 1080p video loaded and paused and the
  timeline's pictures and sound on screen, against
  the minimal window showing the same file from a minimal loopback server;
  ratio limit 1.15; for each video given (an MKV or MPEG-TS with H.264
  takes the player's path fed by the core, a WebM the direct one).
Usage: desktop_bench.py BUILD_DIR MINIMAL_WINDOW VIDEO_1080P...
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

from private_display import PrivateDisplay

build, minimal, videos = sys.argv[1], sys.argv[2], sys.argv[3:]
desktop = os.path.join(build, "snipwright-desktop")
screen = PrivateDisplay("snip-desk-bench-")
env, log, xdo, work = screen.env, screen.log, screen.xdo, screen.work
# The bare window paints as the program chooses to (shell/painting.cpp):
# with the processor where there is no GPU render node, unless the user
# chose. The ratios then compare like with like.
bare_env = dict(env)
dri = "/dev/dri"
gpu = os.path.isdir(dri) and any(n.startswith("renderD") for n in os.listdir(dri))
if not gpu:
    bare_env.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")
print(f"painting: {'GPU' if gpu else 'processor'}, for both windows")
# And decodes VP8 as the program does (shell/decoders.cpp).
ranks = bare_env.get("GST_PLUGIN_FEATURE_RANK", "")
if not any(e.split(":")[0].strip() in ("avdec_vp8", "vp8dec")
           for e in ranks.split(",") if e):
    bare_env["GST_PLUGIN_FEATURE_RANK"] = ",".join(
        filter(None, [ranks, "avdec_vp8:257"]))


def wait_for(path, timeout=60, ready=None):
    end = time.monotonic() + timeout
    while not (ready(path) if ready else os.path.exists(path)):
        if time.monotonic() > end:
            raise TimeoutError(path)
        time.sleep(0.001)


def page_logged(path):
    """Whether the page has written to the log (the shell notes its own
    start-up choices there first)."""
    try:
        with open(path) as f:
            return any(line.split(" ", 1)[-1][:7] != "[shell]" for line in f)
    except OSError:
        return False


def stop(p):
    p.kill()
    p.wait()
    time.sleep(0.3)  # let the WebKit helpers go


def startup(cmd, marker, env, ready=None):
    if os.path.exists(marker):
        os.remove(marker)
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    wait_for(marker, ready=ready)
    elapsed = time.monotonic() - t0
    stop(p)
    return elapsed


def tree_pss_kib(root):
    """Proportional set size of root and its descendants, in KiB, in total
    and by process name (the UI process, WebKit's web and network ones)."""
    children = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(pid))
        except OSError:
            pass
    by_name, todo = {}, [root]
    while todo:
        pid = todo.pop()
        todo += children.get(pid, [])
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/smaps_rollup") as f:
                pss = sum(int(l.split()[1]) for l in f if l.startswith("Pss:"))
        except OSError:
            continue
        # The UI process goes by the program's name, which differs.
        name = "UI process" if pid == root else name
        by_name[name] = by_name.get(name, 0) + pss
    return sum(by_name.values()), by_name


def breakdown(ours, theirs):
    names = sorted(set(ours) | set(theirs), key=lambda n: -ours.get(n, 0))
    return ", ".join(f"{n} {ours.get(n, 0)/1024:.0f} MB vs {theirs.get(n, 0)/1024:.0f} MB"
                     for n in names)


runs = 11
# At rest: past the 10 s after its last preview answer at which the program
# gives the freed memory back (server/media_server.cpp).
REST = 12
marker = os.path.join(work, "up")
ours, theirs = [], []
for _ in range(runs):  # interleaved, so that drift hits both alike
    ours.append(startup([desktop], log, env, page_logged))
    theirs.append(startup([minimal, "start", marker], marker, bare_env))
ratio = statistics.median(ours) / statistics.median(theirs)
print(f"start-up to first bridge call: snipwright {statistics.median(ours)*1000:.0f} ms, "
      f"minimal window {statistics.median(theirs)*1000:.0f} ms, "
      f"ratio {ratio:.3f} (limit 1.2)")
status = 0 if ratio <= 1.2 else 1

# Memory with the video loaded and paused, opened as a user does.
for video in videos:
    if os.path.exists(log):
        os.remove(log)
    p = subprocess.Popen([desktop], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    wait_for(log)
    time.sleep(1)
    screen.open_video(video)
    # Measured with the timeline's pictures and the sound's outline on
    # screen.
    end = time.monotonic() + 60
    wanted = ("canplay fired", "pictures for 0.0-",
              "the sound's outline of the whole file")
    while not all(w in open(log).read() for w in wanted):
        if time.monotonic() > end:
            raise TimeoutError(f"{video}: the page did not log {wanted}")
        time.sleep(0.1)
    time.sleep(REST)
    ours_pss, ours_by = tree_pss_kib(p.pid)
    stop(p)

    os.remove(marker) if os.path.exists(marker) else None
    q = subprocess.Popen([minimal, "video", video, marker], env=bare_env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(marker)
    time.sleep(REST)
    theirs_pss, theirs_by = tree_pss_kib(q.pid)
    stop(q)
    mem_ratio = ours_pss / theirs_pss
    print(f"memory at rest, video paused: snipwright {ours_pss/1024:.0f} MB, "
          f"minimal window {theirs_pss/1024:.0f} MB, ratio {mem_ratio:.3f} (limit 1.15)"
          f" ({os.path.basename(video)})")
    print(f"  by process: {breakdown(ours_by, theirs_by)}")
    if mem_ratio > 1.15:
        status = 1
screen.close()
shutil.rmtree(work, ignore_errors=True)
sys.exit(status)
