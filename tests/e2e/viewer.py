"""What a person does with the tarnel window, and what the screen must show afterwards."""

import os
import re
import struct
import subprocess
import time
import urllib.parse
import zlib

from xsession import DEADLINE, PYTHON_WITH_GI, HERE, Failure, XSession, noise_picture, \
    png_chunk, titled, wait_until, write_png

MAIN_TITLE = "Tarnel - Gaussian & Laplacian Pyramids"
ABOUT_CAPTION = "Tarnel 1.1 - 2017"
# The open dialog's filters, in their order; the first is chosen when it opens.
FILTERS = ["JPEG files (*.jpg)", "PNG files (*.png)", "TIFF files (*.tif)", "All files (*.*)"]
HINT_GREY = 160
# The first line of a report from AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer in
# the sanitizer build; the helper writes its own to the viewer's output.
SANITIZER_REPORT = re.compile(r"^==\d+==ERROR: \w*Sanitizer|^\S.*: runtime error: ", re.MULTILINE)
# A complaint of the toolkit's libraries, such as a widget laid out at less than its minimum size.
TOOLKIT_COMPLAINT = re.compile(r"^\(\S+:\d+\): (Gtk|Gdk|GLib|GLib-GObject)-(CRITICAL|WARNING) \*\*",
                               re.MULTILINE)

# Where the drag source sits: right of the centred 800 x 600 main window, clear of it.
SOURCE_POSITION = (1080, 20)


class Picture:
    """A square test picture on disk and the engine's levels for it, from pyramid_levels."""

    def __init__(self, directory, name, side, seed, levels_tool, write=None):
        """write(path, side, rgb), where given, writes the noise in a format of its own instead of
        PNG and returns the RGB pixels that the file holds, which the levels are made of."""
        self.side = side
        self.path = os.path.join(directory, name)
        rgb = noise_picture(side, seed)
        if write is None:
            write_png(self.path, side, side, rgb)
        else:
            rgb = write(self.path, side, rgb)
        result = subprocess.run([levels_tool, str(side)], input=rgb, capture_output=True,
                                timeout=DEADLINE)
        if result.returncode != 0:
            raise Failure("pyramid_levels failed: " + result.stderr.decode(errors="replace"))
        sides = []
        s = side
        while s > 0:
            sides.append(s)
            s >>= 1
        data, offset = result.stdout, 0
        self.gauss, self.laplace = [], []
        for levels in (self.gauss, self.laplace):
            for s in sides:
                levels.append(data[offset:offset + s * s])
                offset += s * s
        if offset != len(data):
            raise Failure(f"pyramid_levels wrote {len(data)} bytes, expected {offset}")
        self.sides = sides

    @property
    def uri(self):
        return "file://" + urllib.parse.quote(self.path)

    def placements(self):
        """(level index, side, Gaussian corner, Laplacian corner) in the canvas's drawing."""
        n, top = self.side, 10
        for k, s in enumerate(self.sides):
            yield k, s, (n - s + 10, top + 15), (n + 30, top + 15)
            top += s + 20


class Viewer:
    """A display of its own on which tarnel runs once launched."""

    def __init__(self, tarnel, levels_tool, label_probe, artifacts, window_manager=False):
        self.tarnel = tarnel
        self.levels_tool = levels_tool
        self.session = XSession(artifacts, label_probe, window_manager)
        self.directory = self.session.home
        self.process = None
        self.window = None

    def launch(self, *args, cwd=None):
        """Starts tarnel with `args`, in the folder `cwd` if given, and waits for its window,
        painted."""
        self.process = self.session.start([self.tarnel, *args], "tarnel", probed=True, cwd=cwd)
        try:
            self.window = self.session.wait_window(titled(MAIN_TITLE),
                                                   "the main window titled " + MAIN_TITLE)
            self._wait_painted()
        except Failure as failure:
            raise Failure(f"{failure}\n{self.log_tail()}") from None

    def log_tail(self):
        """The end of what tarnel printed, and whether it still runs, for failure messages."""
        state = "running" if self.process.poll() is None else \
            f"ended with exit code {self.process.returncode}"
        return f"tarnel {state}; its output ends:\n" + self.session.log_tail("tarnel")

    def close(self):
        """Ends the session; fails if tarnel or its helper printed a sanitizer's report or the
        toolkit complained. Most tests end tarnel with a signal and never see how it would have
        ended."""
        self.session.close()
        if self.process is None:
            return
        log = os.path.join(self.session.artifacts, "tarnel.log")
        with open(log, errors="replace") as f:
            output = f.read()
        for what, pattern, shown in (("a sanitizer reported", SANITIZER_REPORT, 60),
                                     ("the toolkit complained", TOOLKIT_COMPLAINT, 3)):
            report = pattern.search(output)
            if report is not None:
                start = output.rfind("\n", 0, report.start()) + 1
                lines = output[start:].splitlines()
                raise Failure(f"{what} in {log}:\n" + "\n".join(lines[:shown]))

    def picture(self, name, side, seed, write=None):
        return Picture(self.directory, name, side, seed, self.levels_tool, write)

    def large_picture(self, name, side):
        """A side x side PNG of stripes, quick to write, that takes the viewer seconds to load:
        its square is decoded and reported band by band."""
        row = bytes((x * 7) & 0xFF for x in range(side * 3))
        raw = b"".join(b"\x00" + row[(y % 97) * 3:] + row[:(y % 97) * 3] for y in range(side))
        path = os.path.join(self.directory, name)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(png_chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)))
            f.write(png_chunk(b"IDAT", zlib.compress(raw, 1)))
            f.write(png_chunk(b"IEND", b""))
        return path

    def helper_pid(self):
        """The viewer's decoding helper, waited for."""
        def found():
            for task in os.listdir(f"/proc/{self.process.pid}/task"):
                with open(f"/proc/{self.process.pid}/task/{task}/children") as f:
                    for child in f.read().split():
                        with open(f"/proc/{child}/comm") as comm:
                            if comm.read().strip() == "tarnel-decode":
                                return int(child)
            return None
        return wait_until("the decoding helper to run", found)

    def ping(self):
        """Starts sending the main window a window manager's pings; they end with the session."""
        pinger = self.session.start([PYTHON_WITH_GI, os.path.join(HERE, "wm_ping.py"),
                                     str(self.window.wid)], "wm-ping")
        wait_until("the pings to start", self.session.reported(pinger, "wm-ping", "pinging"))

    def write_file(self, name, content):
        path = os.path.join(self.directory, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    # -- the window --------------------------------------------------------------------------

    def inner_box(self, margin=12):
        """The middle of the canvas: inside the window, below the menu bar, above the status
        bar, whatever the theme makes of their heights."""
        w = self.window
        return (w.x + margin, w.y + 60, w.x + w.width - margin, w.y + w.height - 60)

    def _wait_painted(self):
        left, top, right, bottom = self.inner_box()

        def canvas_white():
            shot = self.session.screenshot()
            return shot.pixel((left + right) // 2, top) == (255, 255, 255)
        wait_until("the canvas to be painted white", canvas_white)

    def assert_running(self):
        if self.process.poll() is not None:
            raise Failure(self.log_tail())

    # -- menus and dialogs -------------------------------------------------------------------

    def _new_labels(self, since, wanted, what):
        """Waits until GTK has shown every label in `wanted` after the first `since` records."""
        def shown():
            texts = [text for _title, text in self.session.labels()[since:]]
            return all(label in texts for label in wanted) and texts
        return wait_until(what, shown)

    def menu(self, item):
        """Chooses File -> item with the keyboard: F10 opens the menu bar's first menu."""
        items = ["Open image...", "About...", "Exit"]
        since = len(self.session.labels())
        self.session.focus(self.window)
        self.session.keys("F10")
        self._new_labels(since, items, "the File menu to open with " + ", ".join(items))
        # Down enters the menu at its first item; separators are skipped.
        self.session.keys(*["Down"] * (items.index(item) + 1), "Return")

    def dialog(self, what):
        """The first window on screen other than the main window."""
        def found():
            code, out = self.session.xdotool("search", "--onlyvisible", "--name", ".")
            for wid in out.split() if code == 0 else []:
                name = self.session.window_name(wid)
                if name is None or name == MAIN_TITLE:
                    continue
                # GTK keeps small helper windows mapped off screen; a dialog is neither.
                w = self.session.geometry(wid)
                if w is not None and w.x >= 0 and w.y >= 0 and w.width >= 100 \
                        and w.height >= 50:
                    return w
            return None
        return wait_until(what, found)

    def labels_of(self, title):
        return [text for t, text in self.session.labels() if t == title]

    def open_with_dialog(self, path, all_files=False):
        """File -> Open image..., then in the file chooser optionally the "All files (*.*)"
        filter, then Ctrl+L, the path and Return."""
        chooser, chooser_title = self.open_chooser()
        if all_files:
            self.choose_filter(chooser, FILTERS[-1])
        self.session.focus(chooser)
        self.session.keys("ctrl+l")
        self.session.paste(path)
        # The text arrives after the owner has answered; the entry has it once the chooser has
        # drawn it and the screen stands still.
        self._settled((chooser.x, chooser.y, chooser.x + chooser.width, chooser.y + chooser.height))
        self.session.keys("Return")
        self.session.wait_no_window(titled(chooser_title), "the file chooser to close")

    def cancel_open_dialog(self):
        """File -> Open image..., then Escape in the file chooser."""
        chooser, chooser_title = self.open_chooser()
        self.close_chooser(chooser, chooser_title)

    def close_chooser(self, chooser, chooser_title):
        """Escape in the file chooser."""
        self.session.focus(chooser)
        self.session.keys("Escape")
        self.session.wait_no_window(titled(chooser_title), "the file chooser to close")

    def open_chooser(self):
        """File -> Open image...; returns the file chooser's window and its title."""
        since = len(self.session.labels())
        self.menu("Open image...")
        chooser = self.dialog("the file chooser to open")
        self._new_labels(since, ["Open", "Cancel"], "the file chooser's buttons to show")
        return chooser, self.session.window_name(chooser.wid)

    def chooser_state(self, what, wanted):
        """Waits until the file chooser, as last drawn, satisfies wanted(state) (see
        XSession.chooser) and returns the state; the failure names the last state seen."""
        last = {}

        def probe():
            state = self.session.chooser()
            last["state"] = state
            return state if state is not None and wanted(state) else None
        try:
            return wait_until(what, probe)
        except Failure as failure:
            raise Failure(f"{failure}; the chooser last showed {last.get('state')}") from None

    def choose_filter(self, chooser, name):
        """Chooses the filter called `name` in the chooser's file type box."""
        current = self.chooser_state("the file chooser to list its filters",
                                     lambda state: state["current"][0] in FILTERS)["current"][0]
        steps = FILTERS.index(name) - FILTERS.index(current)
        if steps == 0:
            return
        # The file type box sits at the chooser's bottom right, above the buttons; a click
        # opens its list with the current filter selected.
        right, bottom = chooser.x + chooser.width, chooser.y + chooser.height
        box = (right - 40, bottom - 70)
        shown = self._visible()
        self.session.click(*box)
        popup = wait_until("the file type list to open", lambda: self._popup_at(box, shown))
        self.session.keys(*["Down" if steps > 0 else "Up"] * abs(steps), "Return")
        wait_until("the file type list to close", lambda: popup.wid not in self._visible())
        self.session.xdotool("mousemove", chooser.x + 2, chooser.y + 2)
        self.chooser_state(f"the file chooser to show the filter {name}",
                           lambda state: state["current"] == [name])

    def _settled(self, box):
        """The pixels of `box` once two screenshots in a row agree, so that hover effects and
        redraws have finished."""
        def crop():
            shot = self.session.screenshot()
            left, top, right, bottom = box
            return [shot.r[y * shot.width + left:y * shot.width + right]
                    + shot.g[y * shot.width + left:y * shot.width + right]
                    for y in range(top, bottom)]
        last = [crop()]

        def same():
            time.sleep(0.2)
            now = crop()
            if now == last[0]:
                return now
            last[0] = now
            return None
        return wait_until("the screen to settle", same)

    def _visible(self):
        code, out = self.session.xdotool("search", "--onlyvisible", "--name", "")
        return set(out.split()) if code == 0 else set()

    def _popup_at(self, point, before):
        """A window shown since `before` that covers `point`: an open menu or list."""
        for wid in self._visible() - before:
            w = self.session.geometry(wid)
            if w is not None and w.x <= point[0] < w.x + w.width \
                    and w.y <= point[1] < w.y + w.height:
                return w
        return None

    # -- drag and drop -----------------------------------------------------------------------

    def drag_files(self, uris, target):
        """Drags `uris` from a GTK drag source window to the screen point `target` and waits
        for the source to hear whether the drop was accepted."""
        source = self.session.start(
            [PYTHON_WITH_GI, os.path.join(HERE, "drag_source.py"), *map(str, SOURCE_POSITION),
             *uris], "drag-source")

        def reported(line):
            return self.session.reported(source, "drag-source", line)
        wait_until("the drag source to show", reported("ready"))
        button = self.session.wait_window(titled("tarnel-e2e drag source"),
                                          "the drag source window")
        start = (button.x + button.width // 2, button.y + button.height // 2)
        x11 = self.session.xdotool
        x11("mousemove", *start)
        time.sleep(0.2)
        x11("mousedown", "1")
        # GTK starts a drag once the pointer has moved past its threshold with the button down.
        for step in range(1, 6):
            x11("mousemove", start[0] - 4 * step, start[1] + 4 * step)
            time.sleep(0.05)
        wait_until("the drag to begin", reported("drag-begin"))
        here = (start[0] - 20, start[1] + 20)
        steps = 20
        for step in range(1, steps + 1):
            x11("mousemove", here[0] + (target[0] - here[0]) * step // steps,
                here[1] + (target[1] - here[1]) * step // steps)
            time.sleep(0.05)
        # A last small move over the target makes sure it has answered a position request.
        x11("mousemove", target[0] + 2, target[1] + 2)
        time.sleep(0.3)
        x11("mouseup", "1")

        def ended():
            with open(os.path.join(self.session.artifacts, "drag-source.log")) as f:
                for line in f.read().split("\n"):
                    if line.startswith("drag-end "):
                        return line
            return None
        outcome = wait_until("the drag to end", ended)
        source.terminate()
        self.session.wait_exit(source, "the drag source")
        return outcome.split()[1]

    def canvas_point(self):
        left, top, right, bottom = self.inner_box()
        return (left + right) // 2 + 150, (top + bottom) // 2

    def status_bar_point(self):
        """A point in the status bar's wide left field, a few pixels above the window's bottom."""
        w = self.window
        return w.x + w.width // 3, w.y + w.height - 8

    # -- what the screen shows ---------------------------------------------------------------

    def find_pyramids(self, picture, shot):
        """The screen position of the canvas's drawing origin, found by the first row of the
        Gaussian level 0, which the layout puts at (10, 25); None if it is not on screen."""
        w = self.window
        hits = shot.find_grey_run(picture.gauss[0][:picture.side], w.x, w.y,
                                  w.x + w.width, w.y + w.height)
        if len(hits) != 1:
            return None
        return hits[0][0] - 10, hits[0][1] - 25

    def check_pyramids(self, picture, shot):
        """Every level of both pyramids, byte for byte, where the layout puts it."""
        origin = self.find_pyramids(picture, shot)
        if origin is None:
            raise Failure(f"the Gaussian level 0 of {picture.path} is not on screen once")
        w = self.window
        dx, dy = origin[0] - w.x, origin[1] - w.y
        # The drawing starts at the canvas's top left when it is not scrolled: inside the left
        # border, below the menu bar.
        if not (0 <= dx <= 8 and 10 <= dy <= 100):
            raise Failure(f"drawing origin at {dx}, {dy} within the window: scrolled or misplaced")
        for k, side, gauss_at, laplace_at in picture.placements():
            for column, levels, at in (("G", picture.gauss, gauss_at),
                                       ("L", picture.laplace, laplace_at)):
                for row in range(side):
                    want = levels[k][row * side:(row + 1) * side]
                    got = shot.grey_run(origin[0] + at[0], origin[1] + at[1] + row, side)
                    if got != want:
                        raise Failure(f"{column}{k} row {row} at {at[0]}, {at[1] + row} of the "
                                      f"drawing differs from the engine's level")
            # The labels, in black, fill the 15 pixels above each bitmap from their x on.
            top = gauss_at[1] - 15
            for column, x in (("G", picture.side - 8), ("L", picture.side + 30)):
                if shot.darkest(origin[0] + x, origin[1] + top, 12, 15) > 100:
                    raise Failure(f"no label {column}{k} at {x}, {top} of the drawing")
        return origin

    def wait_pyramids(self, picture, name):
        """Waits until all of `picture` is on screen as check_pyramids wants it; returns the
        drawing's origin and the screenshot. On failure the last screenshot is kept as
        `name`.png."""
        return self._wait_check(f"the pyramids of {os.path.basename(picture.path)}", name,
                                lambda shot: self.check_pyramids(picture, shot))

    def wait_hint_alone(self, name):
        """Waits until the canvas shows the hint text alone, as check_hint_alone wants it."""
        self._wait_check("the hint text alone", name,
                         lambda shot: self.check_hint_alone(shot) or True)

    def _wait_check(self, what, name, check):
        # A window that has just closed over the canvas leaves it to be repainted, possibly in
        # parts: the check is repeated until it passes, and its last complaint is the verdict.
        last = {}

        def passed():
            shot = self.session.screenshot()
            try:
                return check(shot), shot
            except Failure as failure:
                last.update(shot=shot, complaint=str(failure))
                return None
        try:
            return wait_until(what, passed)
        except Failure as failure:
            path = os.path.join(self.session.artifacts, name + ".png")
            last["shot"].save_png(path)
            raise Failure(f"{failure}: {last['complaint']}; see {path}") from None

    def check_hint_alone(self, shot):
        """The middle of the canvas holds the hint text alone: grey ink, no darker than the
        hint's (160, 160, 160) and reaching it, on white, in two lines about the centre."""
        left, top, right, bottom = self.inner_box()
        darkest, ink = 255, []
        for y in range(top, bottom):
            run = shot.grey_run(left, y, right - left)
            if run is None or min(run) < HINT_GREY:
                raise Failure(f"row {y - self.window.y} of the window shows more than the "
                              f"grey hint on white")
            darkest = min(darkest, min(run))
            ink.extend((x, y) for x, v in enumerate(run, left) if v < 255)
        if darkest != HINT_GREY or len(ink) < 200:
            raise Failure(f"hint text missing: {len(ink)} inked pixels, darkest {darkest}")
        centre = ((left + right) // 2, (top + bottom) // 2)
        xs, ys = [x for x, _y in ink], [y for _x, y in ink]
        middle = ((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
        if abs(middle[0] - centre[0]) > 20 or abs(middle[1] - centre[1]) > 20:
            raise Failure(f"hint text centred on {middle}, not about the canvas's {centre}")
