"""Drives the real tarnel binary on a private Xvfb display the way a person would.

Every wait polls against a deadline and fails with a message naming what never happened, so a
broken build cannot hang the suite; every process started here is ended by the session's cleanup.
"""

import os
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib
from functools import partial

# Generous: a loaded CI machine is slow, and a deadline only matters when something is broken.
DEADLINE = 30.0
POLL = 0.1

PYTHON_WITH_GI = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))


class Failure(AssertionError):
    pass


def wait_until(what, probe, deadline=DEADLINE):
    """Polls probe() until it returns something truthy and returns that; fails naming `what`."""
    end = time.monotonic() + deadline
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure(f"gave up after {deadline:.0f} s waiting for {what}")
        time.sleep(POLL)


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def write_png(path, width, height, rgb):
    """Writes 8-bit RGB pixels (width * height * 3 bytes, row-major) as a PNG file."""
    chunk = png_chunk
    stride = width * 3
    raw = b"".join(b"\x00" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def noise_picture(side, seed):
    """A side x side RGB picture of seeded noise over a ramp: no two rows alike, so a level's first
    row is found at exactly one place on the screen."""
    state = (seed * 2654435761 + 1) & 0xFFFFFFFF
    out = bytearray(side * side * 3)
    for i in range(side * side):
        x, y = i % side, i // side
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        out[3 * i] = (x * 2 + (state >> 24)) & 0xFF
        out[3 * i + 1] = (y * 2 + (state >> 16)) & 0xFF
        out[3 * i + 2] = (state >> 8) & 0xFF
    return bytes(out)


class Screenshot:
    """The root window as read by `xwd -root`: separate R, G and B planes, one byte a pixel."""

    def __init__(self, xwd):
        fields = struct.unpack(">25I", xwd[:100])
        (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order,
         _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual_class,
         red_mask, green_mask, blue_mask, _bits_per_rgb, _cmap_entries, ncolors) = fields[:20]
        # With windows of several visuals on screen xwd reads the screen region by region and
        # packs 3 bytes a pixel into rows as long as the 4-byte ones: trust bits_per_pixel.
        stride = bits_per_pixel // 8
        if version != 7 or pixmap_format != 2 or depth != 24 or stride not in (3, 4) \
                or bytes_per_line < width * stride:
            raise Failure(f"unexpected XWD image: version {version}, format {pixmap_format}, "
                          f"depth {depth}, {bits_per_pixel} bits per pixel, "
                          f"{bytes_per_line} bytes per line of {width} pixels")
        offset = header_size + ncolors * 12
        data = xwd[offset:offset + bytes_per_line * height]
        if len(data) != bytes_per_line * height:
            raise Failure("XWD image is truncated")
        if bytes_per_line != width * stride:
            data = b"".join(data[y * bytes_per_line:y * bytes_per_line + width * stride]
                            for y in range(height))
        self.width, self.height = width, height
        self.r = self._plane(data, red_mask, byte_order, stride)
        self.g = self._plane(data, green_mask, byte_order, stride)
        self.b = self._plane(data, blue_mask, byte_order, stride)

    @staticmethod
    def _plane(data, mask, byte_order, stride):
        shift = (mask & -mask).bit_length() - 1
        if mask >> shift != 0xFF or shift % 8:
            raise Failure(f"colour mask {mask:#x} is not one whole byte")
        index = shift // 8 if byte_order == 0 else stride - 1 - shift // 8
        return data[index::stride]

    def pixel(self, x, y):
        i = y * self.width + x
        return self.r[i], self.g[i], self.b[i]

    def grey_run(self, x, y, n):
        """The n pixels from (x, y) rightwards as grey bytes, or None where any is not grey."""
        i = y * self.width + x
        r = self.r[i:i + n]
        if self.g[i:i + n] != r or self.b[i:i + n] != r:
            return None
        return r

    def darkest(self, x, y, width, height):
        """The smallest colour value in the box, in any of the three planes."""
        values = b"".join(plane[row * self.width + x:row * self.width + x + width]
                          for row in range(y, y + height) for plane in (self.r, self.g, self.b))
        return min(values)

    def find_grey_run(self, run, left, top, right, bottom):
        """Every (x, y) inside the box where `run` starts as a grey row."""
        hits = []
        start = self.r.find(run)
        while start >= 0:
            x, y = start % self.width, start // self.width
            if left <= x and x + len(run) <= right and top <= y < bottom \
                    and self.grey_run(x, y, len(run)) == run:
                hits.append((x, y))
            start = self.r.find(run, start + 1)
        return hits

    def save_png(self, path):
        rgb = bytearray(self.width * self.height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = self.r, self.g, self.b
        write_png(path, self.width, self.height, bytes(rgb))


def titled(title):
    """An xdotool name pattern (a POSIX extended regular expression) matching `title` alone."""
    return "^" + re.sub(r"([.\[\](){}*+?|^$\\])", r"\\\1", title) + "$"


class Window:
    def __init__(self, wid, x, y, width, height):
        self.wid, self.x, self.y, self.width, self.height = wid, x, y, width, height

    def __repr__(self):
        return f"window {self.wid} at ({self.x}, {self.y}) size {self.width}x{self.height}"


class XSession:
    """One private Xvfb display and the processes started on it; with `window_manager`, openbox
    manages its windows, otherwise nothing does."""

    def __init__(self, artifacts, label_probe, window_manager=False):
        self.artifacts = artifacts
        self.label_probe = label_probe
        os.makedirs(artifacts, exist_ok=True)
        self.home = tempfile.mkdtemp(prefix="tarnel-e2e-")
        self.processes = []
        self.xvfb = None
        self.env = None
        self._start_xvfb()
        if window_manager:
            self._start_window_manager()

    # -- processes ---------------------------------------------------------------------------

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        with open(os.path.join(self.artifacts, "xvfb.log"), "wb") as log:
            # Autorepeat put off for a minute: on a loaded machine the release of a key that
            # xdotool presses can come late enough for the server to repeat the key. No reset:
            # the server resets when its last client leaves, and a probe that leaves before the
            # program under test has connected would close that program's half-made connection.
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", "-ardelay", "60000", "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=log)
        os.close(write_end)
        number = b""
        end = time.monotonic() + DEADLINE
        try:
            while not number.endswith(b"\n"):
                left = end - time.monotonic()
                ready, _, _ = select.select([read_end], [], [], max(left, 0))
                if not ready:
                    raise Failure("Xvfb did not report its display number")
                part = os.read(read_end, 16)
                if not part:
                    raise Failure("Xvfb ended before reporting its display number")
                number += part
        finally:
            os.close(read_end)
        env = dict(os.environ)
        # A private home keeps the file chooser's recent files and GTK's settings out of the
        # user's own, and away from whatever another test running at the same time writes.
        env.update(DISPLAY=":" + number.decode().strip(), GSETTINGS_BACKEND="memory",
                   NO_AT_BRIDGE="1", HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                   XDG_DATA_HOME=self.home + "/data", XDG_CACHE_HOME=self.home + "/cache",
                   XDG_RUNTIME_DIR=self.home, GIO_USE_VFS="local")
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"):
            env.pop(name, None)
        self.env = env
        # See label_probe.cpp: how a test reads what a message box or a menu says.
        self.labels_path = os.path.join(self.home, "labels")
        self.chooser_path = os.path.join(self.home, "chooser")
        self.probe_env = dict(GTK_MODULES=self.label_probe, TARNEL_E2E_LABELS=self.labels_path,
                              TARNEL_E2E_CHOOSER=self.chooser_path)
        self.clipboard = None

    def _start_window_manager(self):
        # A window manager frames the windows and tells their programs the size of its frames,
        # which changes how the toolkit shows a window: a program started before it has taken
        # the screen would be shown the bare server's way.
        # openbox is not what is tested: one that ends before it takes the screen is started
        # once more, and what it said is in the failure if that one ends too.
        for log_name in ("openbox", "openbox-again"):
            manager = self.start(["openbox", "--sm-disable"], log_name)
            taken = wait_until("openbox to manage the display", partial(self._managed_by, manager))
            if taken is True:
                return
        raise Failure(f"openbox ended with exit code {manager.returncode}; its output ends:\n"
                      + self.log_tail(log_name))

    def _managed_by(self, manager):
        """True once `manager` has taken the screen, "ended" if it ended first, else False."""
        if manager.poll() is not None:
            return "ended"
        result = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                capture_output=True, timeout=DEADLINE)
        return result.returncode == 0 and b"window id" in result.stdout

    def log_tail(self, name, lines=20):
        """The last lines a program started as `name` printed, for failure messages."""
        with open(os.path.join(self.artifacts, name + ".log"), errors="replace") as log:
            return "\n".join(log.read().splitlines()[-lines:])

    def start(self, argv, name, probed=False, cwd=None):
        """Starts a program on the display, in the folder `cwd` if given; a `probed` one reports
        its labels and its file chooser (see labels and chooser)."""
        env = dict(self.env, **self.probe_env) if probed else self.env
        with open(os.path.join(self.artifacts, name + ".log"), "wb") as log:
            proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, start_new_session=True, cwd=cwd)
        self.processes.append(proc)
        return proc

    def wait_exit(self, proc, what):
        try:
            return proc.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            raise Failure(f"{what} still running after {DEADLINE:.0f} s") from None

    def close(self):
        # Programs started here lead process groups of their own, which take along anything
        # they started themselves; Xvfb shares the test's group and is ended alone, last.
        for proc in reversed(self.processes):
            self._end(proc, lambda sig, pid=proc.pid: os.killpg(pid, sig))
        if self.xvfb is not None:
            self._end(self.xvfb, self.xvfb.send_signal)
        shutil.rmtree(self.home, ignore_errors=True)

    @staticmethod
    def _end(proc, send):
        if proc.poll() is not None:
            return
        try:
            send(signal.SIGTERM)
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            send(signal.SIGKILL)
            proc.wait(timeout=5)
        except ProcessLookupError:
            proc.wait(timeout=5)

    def labels(self):
        """(window title, label text) of every GTK label shown so far, oldest first."""
        try:
            with open(self.labels_path, "rb") as f:
                records = f.read().decode(errors="replace").split("\x1e")[:-1]
        except FileNotFoundError:
            return []
        return [tuple(record.split("\x1f", 1)) for record in records]

    def chooser(self):
        """What the probed program's file chooser showed when last drawn: a dict of "filters"
        (the filters' names in order), "current" (a list of the chosen filter's name) and
        "files" (the names listed), or None before any chooser was drawn."""
        try:
            with open(self.chooser_path, "rb") as f:
                records = f.read().decode(errors="replace").split("\x1e")[:-1]
        except FileNotFoundError:
            return None
        fields = (record.split("\x1f") for record in records)
        return {name: values for name, *values in fields}

    # -- X requests --------------------------------------------------------------------------

    def xdotool(self, *args):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env,
                                capture_output=True, timeout=DEADLINE)
        return result.returncode, result.stdout.decode(errors="replace")

    def windows(self, name):
        """Visible windows whose title matches the regular expression `name`."""
        code, out = self.xdotool("search", "--onlyvisible", "--name", name)
        if code != 0:
            return []
        found = (self.geometry(wid) for wid in out.split())
        return [w for w in found if w is not None]

    def geometry(self, wid):
        """The window's place on the screen and its size, or None once it has gone. xdotool's
        getwindowgeometry counts a window manager's frame twice in the place."""
        result = subprocess.run(["xwininfo", "-id", str(wid)], env=self.env,
                                capture_output=True, timeout=DEADLINE)
        if result.returncode != 0:
            return None
        fields = (line.split(":", 1) for line in result.stdout.decode().splitlines() if ":" in line)
        values = {key.strip(): value.strip() for key, value in fields}
        try:
            return Window(wid, *(int(values[key]) for key in (
                "Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")))
        except (KeyError, ValueError):
            return None

    def wait_window(self, name, what=None):
        found = wait_until(what or f"a window titled '{name}'", lambda: self.windows(name))
        return found[0]

    def wait_no_window(self, name, what=None):
        wait_until(what or f"the window titled '{name}' to close", lambda: not self.windows(name))

    def window_name(self, wid):
        code, out = self.xdotool("getwindowname", wid)
        return out.rstrip("\n") if code == 0 else None

    def focus(self, window):
        """Without a window manager nobody hands out the keyboard focus: take it for `window`,
        with the pointer inside it so that GTK's focus tracking agrees."""
        self.xdotool("mousemove", window.x + window.width // 2, window.y + window.height // 2)
        self.xdotool("windowfocus", window.wid)

    def keys(self, *keys):
        for key in keys:
            self.xdotool("key", "--clearmodifiers", key)
            time.sleep(0.15)

    def reported(self, proc, name, line):
        """A probe for wait_until: has the helper `proc`, started as `name`, printed `line`?"""
        log = os.path.join(self.artifacts, name + ".log")

        def probe():
            if proc.poll() is not None:
                raise Failure(f"{name} ended with exit code {proc.returncode}")
            with open(log, errors="replace") as f:
                return line in f.read().split("\n")
        return probe

    def paste(self, text):
        """Pastes `text` with Ctrl+V. Typed key by key, a path would race with the completion
        that GTK's file chooser offers while it is typed; a paste puts it in whole."""
        if self.clipboard is not None:
            self.clipboard.terminate()
            self.wait_exit(self.clipboard, "the clipboard owner")
        self.clipboard = self.start([PYTHON_WITH_GI, os.path.join(HERE, "clipboard.py"), text],
                                    "clipboard")
        wait_until("the clipboard to hold " + text,
                   self.reported(self.clipboard, "clipboard", "ready"))
        self.keys("ctrl+v")
        wait_until("the paste to ask for " + text,
                   self.reported(self.clipboard, "clipboard", "served"))

    def click(self, x, y):
        self.xdotool("mousemove", x, y)
        time.sleep(0.1)
        self.xdotool("click", "1")

    def screenshot(self):
        # xwd reads the screen window by window, and fails with BadWindow when one of them goes
        # meanwhile, as a window manager's frame does when its window closes: read it again.
        for _attempt in range(5):
            result = subprocess.run(["xwd", "-root", "-silent"], env=self.env,
                                    capture_output=True, timeout=DEADLINE)
            if result.returncode == 0:
                return Screenshot(result.stdout)
            if b"BadWindow" not in result.stderr:
                break
            time.sleep(POLL)
        raise Failure("xwd failed: " + result.stderr.decode(errors="replace"))

    def keep_screenshot(self, name):
        path = os.path.join(self.artifacts, name + ".png")
        self.screenshot().save_png(path)
        return path
