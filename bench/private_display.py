"""A private Xvfb display and a fresh HOME for the desktop benches: the
program's environment, its log's path, and xdotool on that display."""
import os
import subprocess
import tempfile
import time


class PrivateDisplay:
    def __init__(self, prefix, screen="1280x800x24"):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.env = dict(os.environ, HOME=os.path.join(self.work, "home"),
                        DBUS_SESSION_BUS_ADDRESS="disabled:")
        self.env.pop("XDG_DATA_HOME", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.log = os.path.join(self.env["HOME"],
                                ".local/share/com.snipwright.desktop/logs/debug.log")
        display = next(f":{n}" for n in range(150, 200)
                       if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        self.xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", screen,
                                      "-nolisten", "tcp"], stderr=subprocess.DEVNULL)
        while not os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"):
            time.sleep(0.05)
        self.env["DISPLAY"] = display

    def xdo(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=False)

    def open_video(self, path):
        """Ctrl+O and the path typed into the dialog, as a user does."""
        self.xdo("key", "ctrl+o")
        time.sleep(2)
        self.xdo("type", "--delay", "20", path)
        time.sleep(0.3)
        self.xdo("key", "Return")

    def close(self):
        # Terminated, not killed: Xvfb then removes its socket and lock.
        self.xvfb.terminate()
        self.xvfb.wait()
