"""End-to-end tests: the real tarnel binary on its own Xvfb, used through its menu, its file
chooser and drag and drop, checked on a screenshot against the engine's own levels.

    /usr/bin/python3 test_viewer.py TARNEL PYRAMID_LEVELS LABEL_PROBE [unittest arguments]
    /usr/bin/python3 test_viewer.py --list

Each test starts its own display, so several can run at once. --list prints the test methods'
names, one a line, for the build to register each as a test of its own.
"""

import os
import signal
import struct
import sys
import time
import unittest
import urllib.parse

# Run from the source tree, whatever the caller: it must not gain byte code.
sys.dont_write_bytecode = True

import formats  # noqa: E402
from viewer import ABOUT_CAPTION, FILTERS, MAIN_TITLE, Viewer  # noqa: E402
from xsession import png_chunk, titled, wait_until  # noqa: E402

TARNEL = LEVELS = PROBE = None

# The pictures of cameras, archives and film work: a file's name, its writer, and the bytes of its
# signature, after which a damaged file's bytes may be anything.
CAMERA_ARCHIVE_FILM = (("float.tif", formats.float_tiff, 8), ("archive.jp2", formats.jpeg2000, 12),
                       ("film.exr", formats.openexr, 4), ("camera.dng", formats.camera_raw, 8))


class ViewerEndToEnd(unittest.TestCase):
    def viewer(self, window_manager=False):
        artifacts = os.path.join(os.getcwd(), "e2e-artifacts", self._testMethodName)
        viewer = Viewer(TARNEL, LEVELS, PROBE, artifacts, window_manager)
        self.addCleanup(viewer.close)
        return viewer

    def launch(self, window_manager=False):
        viewer = self.viewer(window_manager)
        viewer.launch()
        return viewer

    def dismiss(self, viewer, title):
        box = viewer.session.wait_window(titled(title), f"the box titled '{title}'")
        viewer.session.focus(box)
        viewer.session.keys("Return")
        viewer.session.wait_no_window(titled(title), f"the box titled '{title}' to close")

    def test_open_dialog_choice_not_shown_as_both_pyramids(self):
        viewer = self.launch()
        picture = viewer.picture("opened.png", 100, seed=1)
        viewer.open_with_dialog(picture.path)
        viewer.wait_pyramids(picture, "opened")
        viewer.session.keep_screenshot("opened")
        viewer.assert_running()

    def test_open_dialog_filters_list_other_than_their_extensions(self):
        # GTK matches a filter's patterns case-sensitively and reads "*.*" literally.
        viewer = self.viewer()
        folder = os.path.join(viewer.directory, "pictures")
        os.mkdir(folder)
        listed = {
            FILTERS[0]: ["holiday.jpg", "scan.jpeg", "UPPER.JPG", "Mixed.Jpeg"],
            FILTERS[1]: ["x.png", "X.PNG"],
            FILTERS[2]: ["t.tif", "t.tiff", "T.TIF", "Long.TiFF"],
        }
        others = ["noext", "notes.txt", "photo.jpg.txt", "jpg", "png.tif.bak"]
        listed[FILTERS[3]] = [name for names in listed.values() for name in names] + others
        for name in listed[FILTERS[3]]:
            viewer.write_file(os.path.join(folder, name), b"\0")
        viewer.launch(cwd=folder)
        chooser, chooser_title = viewer.open_chooser()
        state = viewer.chooser_state("the file chooser to list its filters",
                                     lambda state: state["filters"])
        self.assertEqual(state["filters"], FILTERS)
        self.assertEqual(state["current"], [FILTERS[0]])
        for name in FILTERS[1:] + FILTERS[:1]:
            viewer.choose_filter(chooser, name)
            want = sorted(listed[name])
            viewer.chooser_state(f"the filter {name} to list {want}",
                                 lambda state: state["current"] == [name]
                                 and sorted(state["files"]) == want)
        viewer.close_chooser(chooser, chooser_title)
        viewer.assert_running()

    def test_window_manager_start_or_load_makes_toolkit_complain(self):
        # Every test fails on a complaint of the toolkit in the viewer's output when it ends (see
        # Viewer.close); this one starts the viewer the way a desktop does, under a window manager,
        # which tells the size of its frames only once the window is on its way to the screen.
        viewer = self.launch(window_manager=True)
        picture = viewer.picture("managed.png", 100, seed=10)
        viewer.open_with_dialog(picture.path)
        viewer.wait_pyramids(picture, "managed")
        viewer.assert_running()

    def test_cancelled_open_dialog_changes_canvas(self):
        viewer = self.launch()
        viewer.cancel_open_dialog()
        viewer.wait_hint_alone("cancelled-before-load")
        picture = viewer.picture("kept.png", 100, seed=9)
        viewer.open_with_dialog(picture.path)
        origin, _shot = viewer.wait_pyramids(picture, "before-cancel")
        viewer.cancel_open_dialog()
        after, _shot = viewer.wait_pyramids(picture, "after-cancel")
        self.assertEqual(after, origin, "the pyramids moved")
        viewer.assert_running()

    def test_drop_on_canvas_not_loaded(self):
        viewer = self.launch()
        picture = viewer.picture("dropped.png", 128, seed=2)
        self.assertEqual(viewer.drag_files([picture.uri], viewer.canvas_point()), "accepted")
        viewer.wait_pyramids(picture, "dropped-on-canvas")

    def test_camera_archive_or_film_file_dropped_not_shown(self):
        # Each after the one before, so that each replaces a picture on screen.
        viewer = self.launch()
        for name, write, _signature in CAMERA_ARCHIVE_FILM:
            picture = viewer.picture(name, 96, seed=len(name), write=write)
            self.assertEqual(viewer.drag_files([picture.uri], viewer.canvas_point()), "accepted")
            viewer.wait_pyramids(picture, "dropped-" + name)
        viewer.assert_running()

    def test_damaged_camera_archive_or_film_file_loses_picture(self):
        # Each format's library meets the damage inside the helper: cut short, and the bytes after
        # its signature random. The picture on screen must outlast every one of them.
        viewer = self.launch()
        first = self.shown_first(viewer)
        noise = bytes((i * 151 + 89) & 0xFF for i in range(4096))
        for name, write, signature in CAMERA_ARCHIVE_FILM:
            with open(viewer.picture(name, 96, seed=len(name), write=write).path, "rb") as f:
                whole = f.read()
            for kind, damaged in (("cut", whole[:len(whole) // 2]),
                                  ("noise", whole[:signature] + noise)):
                path = viewer.write_file(kind + "-" + name, damaged)
                since = len(viewer.session.labels())
                self.assertEqual(viewer.drag_files(["file://" + urllib.parse.quote(path)],
                                                   viewer.canvas_point()), "accepted")
                box = viewer.dialog(f"the error box about {path}")
                title = viewer.session.window_name(box.wid)
                said = [text for box_title, text in viewer.session.labels()[since:]
                        if box_title == title]
                self.assertIn(f"Couldn't load image from '{path}'.", said)
                self.dismiss(viewer, title)
                viewer.wait_pyramids(first, "kept-after-" + kind + "-" + name)
        viewer.assert_running()

    def test_drop_on_status_bar_not_loaded(self):
        viewer = self.launch()
        # Under 100 pixels a side, where the scroll unit would be 0 without its floor of 1.
        picture = viewer.picture("dropped.png", 64, seed=3)
        point = viewer.status_bar_point()
        self.assertNotEqual(viewer.session.screenshot().pixel(*point), (255, 255, 255),
                            "the drop point is on the white canvas, not on the status bar")
        self.assertEqual(viewer.drag_files([picture.uri], point), "accepted")
        viewer.wait_pyramids(picture, "dropped-on-status-bar")

    def test_drop_of_three_files_loads_other_than_first(self):
        viewer = self.launch()
        first = viewer.picture("first.png", 100, seed=4)
        second = viewer.picture("second.png", 128, seed=5)
        third = viewer.picture("third.png", 64, seed=6)
        outcome = viewer.drag_files([first.uri, second.uri, third.uri], viewer.canvas_point())
        self.assertEqual(outcome, "accepted")
        _origin, shot = viewer.wait_pyramids(first, "dropped-three")
        for other in (second, third):
            self.assertIsNone(viewer.find_pyramids(other, shot), f"{other.path} is shown too")

    # A picture that takes the viewer seconds to load, 100 megapixels.
    LARGE = 10000

    def shown_first(self, viewer):
        picture = viewer.picture("first.png", 100, seed=10)
        self.assertEqual(viewer.drag_files([picture.uri], viewer.canvas_point()), "accepted")
        viewer.wait_pyramids(picture, "first")
        return picture

    def test_drag_source_kept_waiting_for_load(self):
        viewer = self.launch()
        first = self.shown_first(viewer)
        large = viewer.large_picture("large.png", self.LARGE)
        uri = "file://" + urllib.parse.quote(large)
        # Held still, so that the load cannot end before the drag does however fast it runs.
        helper = viewer.helper_pid()
        os.kill(helper, signal.SIGSTOP)
        self.assertEqual(viewer.drag_files([uri], viewer.canvas_point()), "accepted")
        # The drag source has its answer while the large picture still loads: the one before is
        # on screen until the large one replaces it.
        viewer.check_pyramids(first, viewer.session.screenshot())
        os.kill(helper, signal.SIGCONT)
        wait_until("the large picture to replace the first",
                   lambda: viewer.find_pyramids(first, viewer.session.screenshot()) is None)
        viewer.assert_running()

    def test_small_drop_after_large_waits_for_it(self):
        viewer = self.launch()
        self.shown_first(viewer)
        large = viewer.large_picture("large.png", self.LARGE)
        small = viewer.picture("small.png", 128, seed=11)
        self.assertEqual(viewer.drag_files(["file://" + urllib.parse.quote(large)],
                                           viewer.canvas_point()), "accepted")
        self.assertEqual(viewer.drag_files([small.uri], viewer.canvas_point()), "accepted")
        viewer.wait_pyramids(small, "small")
        # Past the time the large picture alone takes, the small one stays.
        time.sleep(5)
        viewer.wait_pyramids(small, "small-later")
        viewer.assert_running()

    def test_stopped_helper_holds_window_and_next_drop(self):
        viewer = self.launch()
        self.shown_first(viewer)
        large = viewer.large_picture("large.png", self.LARGE)
        # Stopped while it waits for the load, so that the load is under way however fast the
        # machine would run it.
        helper = viewer.helper_pid()
        os.kill(helper, signal.SIGSTOP)
        self.assertEqual(viewer.drag_files(["file://" + urllib.parse.quote(large)],
                                           viewer.canvas_point()), "accepted")
        # The window answers: its menu and its About box work.
        viewer.menu("About...")
        self.dismiss(viewer, ABOUT_CAPTION)
        small = viewer.picture("small.png", 128, seed=12)
        self.assertEqual(viewer.drag_files([small.uri], viewer.canvas_point()), "accepted")
        viewer.wait_pyramids(small, "small")
        with self.assertRaises(ProcessLookupError, msg="the stopped helper still runs"):
            os.kill(helper, 0)
        viewer.assert_running()

    def test_killed_helper_box_unseen_under_window_manager_ping(self):
        viewer = self.launch(window_manager=True)
        first = self.shown_first(viewer)
        large = viewer.large_picture("large.png", self.LARGE)
        viewer.ping()
        since = len(viewer.session.labels())
        # Stopped before the drop, so that the kill lands in the middle of the load however fast
        # the machine would run it.
        helper = viewer.helper_pid()
        os.kill(helper, signal.SIGSTOP)
        self.assertEqual(viewer.drag_files(["file://" + urllib.parse.quote(large)],
                                           viewer.canvas_point()), "accepted")
        os.kill(helper, signal.SIGKILL)
        box = viewer.dialog("the error box of the killed helper's load")
        title = viewer.session.window_name(box.wid)
        said = [text for box_title, text in viewer.session.labels()[since:] if box_title == title]
        # The sentence naming the file, and beneath it the reason, whole.
        for message in (f"Couldn't load image from '{large}'.",
                        f"The decoder stopped: it was killed (signal {signal.SIGKILL.value})."):
            self.assertIn(message, said, f"error box '{title}' says {said}")
        self.dismiss(viewer, title)
        viewer.wait_pyramids(first, "first-kept")
        small = viewer.picture("small.png", 128, seed=13)
        self.assertEqual(viewer.drag_files([small.uri], viewer.canvas_point()), "accepted")
        viewer.wait_pyramids(small, "next")
        viewer.assert_running()

    def disturb(self, viewer):
        """What a user does while a picture loads: the pointer over the window and out of it,
        and keys pressed."""
        w = viewer.window
        for _ in range(3):
            viewer.session.xdotool("mousemove", w.x + w.width // 2, w.y + w.height // 2)
            viewer.session.xdotool("key", "Right")
            viewer.session.xdotool("mousemove", w.x + w.width + 40, w.y + 20)
            time.sleep(0.05)

    def refusals_boxed(self, window_manager):
        """Drops each kind of file that cannot be shown while the window is pinged and the user
        moves and types: each gives its box, which says the sentence naming the file and, whole,
        the reason."""
        viewer = self.launch(window_manager=window_manager)
        first = self.shown_first(viewer)
        with open(viewer.large_picture("large.png", self.LARGE), "rb") as f:
            large = f.read()
        folder = os.path.join(viewer.directory, "folder")
        os.mkdir(folder)
        claim = png_chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0))
        formats_read = "It is not a picture in a format that Tarnel reads: "
        refusals = [
            # Cut where the decode has run for a while, so that the user acts during the load.
            (viewer.write_file("cut.png", large[:len(large) * 2 // 3]),
             "PNG: the picture's data is damaged or cut short.", ""),
            (viewer.write_file("empty.png", b""), formats_read, "(PBM, PGM, PPM)."),
            (folder, "It is not a regular file.", ""),
            (viewer.write_file("claims.png", b"\x89PNG\r\n\x1a\n" + claim),
             "The picture is too large: its centred square of 100000 x 100000 pixels",
             "that Tarnel can show on this computer."),
            (viewer.write_file("words.png", b"Only words.\n"), formats_read, "(PBM, PGM, PPM)."),
        ]
        viewer.ping()
        for path, starts, ends in refusals:
            since = len(viewer.session.labels())
            self.assertEqual(viewer.drag_files(["file://" + urllib.parse.quote(path)],
                                               viewer.canvas_point()), "accepted")
            self.disturb(viewer)
            box = viewer.dialog(f"the error box about {path}")
            title = viewer.session.window_name(box.wid)
            said = [text for box_title, text in viewer.session.labels()[since:]
                    if box_title == title]
            self.assertIn(f"Couldn't load image from '{path}'.", said)
            lines = [line for text in said for line in text.split("\n")]
            self.assertTrue(any(line.startswith(starts) and line.endswith(ends) for line in lines),
                            f"error box '{title}' says {said}")
            self.dismiss(viewer, title)
        viewer.wait_pyramids(first, "first-kept")
        viewer.assert_running()

    def test_refusal_box_unmapped_or_reason_hidden(self):
        self.refusals_boxed(window_manager=False)

    def test_refusal_box_unmapped_or_reason_hidden_under_window_manager(self):
        self.refusals_boxed(window_manager=True)

    def test_failed_load_box_unseen_while_pointer_and_keys_rest(self):
        # No window manager, and once the drop is over nothing reaches a widget of the viewer's:
        # the pointer rests and no key is pressed while the helper reads a picture cut short, and
        # GDK answers the pings inside its own filter. The box comes of the helper's answer alone.
        viewer = self.launch()
        viewer.ping()
        cut = viewer.large_picture("cut.png", 6000)
        with open(cut, "r+b") as f:
            f.truncate(os.path.getsize(cut) * 9 // 10)
        since = len(viewer.session.labels())
        self.assertEqual(viewer.drag_files(["file://" + urllib.parse.quote(cut)],
                                           viewer.canvas_point()), "accepted")
        box = viewer.dialog("the error box of the cut picture's load")
        title = viewer.session.window_name(box.wid)
        said = [text for box_title, text in viewer.session.labels()[since:] if box_title == title]
        for message in (f"Couldn't load image from '{cut}'.",
                        "PNG: the picture's data is damaged or cut short."):
            self.assertIn(message, said, f"error box '{title}' says {said}")
        self.dismiss(viewer, title)
        viewer.assert_running()

    def test_non_image_gives_no_error_box_or_clears_pyramids(self):
        viewer = self.launch()
        picture = viewer.picture("shown.png", 128, seed=7)
        viewer.open_with_dialog(picture.path)
        origin, _shot = viewer.wait_pyramids(picture, "before-error")

        text = viewer.write_file("notes.txt", b"Not a picture, only words.\n")
        since = len(viewer.session.labels())
        viewer.open_with_dialog(text, all_files=True)
        box = viewer.dialog("an error box about " + text)
        title = viewer.session.window_name(box.wid)
        message = f"Couldn't load image from '{text}'."
        said = [text for box_title, text in viewer.session.labels()[since:] if box_title == title]
        self.assertTrue(any(message in t for t in said), f"error box '{title}' says {said}")

        self.dismiss(viewer, title)
        after, _shot = viewer.wait_pyramids(picture, "after-error")
        self.assertEqual(after, origin, "the pyramids moved")
        viewer.assert_running()

    def test_fresh_viewer_maps_graphics_driver(self):
        # The window draws with cairo alone: OpenGL and the graphics driver that it loads would be
        # most of a fresh viewer's memory.
        viewer = self.launch()
        with open(f"/proc/{viewer.process.pid}/maps") as f:
            mapped = {line.split()[-1] for line in f if "/" in line}
        loaded = [path for path in mapped
                  if any(name in os.path.basename(path) for name in ("libGL", "libEGL", "_dri.so", "libLLVM"))]
        self.assertEqual(loaded, [], "the viewer loaded OpenGL")
        viewer.assert_running()

    def test_about_box_missing_or_exit_not_clean(self):
        viewer = self.launch()
        viewer.menu("About...")
        viewer.session.wait_window(titled(ABOUT_CAPTION), "the About box")
        said = viewer.labels_of(ABOUT_CAPTION)
        self.assertIn("OK", said, "the About box has no OK button")
        texts = [t for t in said if t != "OK"]
        self.assertEqual(len(texts), 1, f"the About box says {texts}")
        lines = texts[0].split("\n")
        self.assertEqual(len(lines), 8, f"the About text is {lines}")
        self.assertEqual(lines[0], "Gaussian & Laplacian Pyramids")
        self.assertIn("Burt", lines[1])
        self.assertIn("Adelson", lines[1])
        self.assertEqual((lines[2], lines[5]), ("", ""))
        self.dismiss(viewer, ABOUT_CAPTION)
        viewer.assert_running()
        viewer.session.wait_window(titled(MAIN_TITLE), "the main window after the About box")

        viewer.menu("Exit")
        code = viewer.session.wait_exit(viewer.process, "tarnel after File -> Exit")
        self.assertEqual(code, 0)

    def test_command_line_argument_loaded(self):
        # A readable picture, so that a viewer that wrongly took the argument would show it.
        viewer = self.viewer()
        picture = viewer.picture("argument.png", 100, seed=8)
        viewer.launch(picture.path)
        # The About box's round trip through the event loop lets any load started at start-up
        # finish before the screen is read.
        viewer.menu("About...")
        self.dismiss(viewer, ABOUT_CAPTION)
        viewer.wait_hint_alone("argument")
        shot = viewer.session.screenshot()
        self.assertIsNone(viewer.find_pyramids(picture, shot), "the argument was loaded")


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print("\n".join(unittest.TestLoader().getTestCaseNames(ViewerEndToEnd)))
        sys.exit(0)
    TARNEL, LEVELS, PROBE = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)
