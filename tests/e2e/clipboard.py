"""Holds a text on the X clipboard until ended, for a test to paste with Ctrl+V.

    /usr/bin/python3 clipboard.py TEXT

Reports on stdout, one line each, "ready" once it owns the clipboard and "served" every time a
program has asked it for the text.
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

TEXT_TARGETS = ("UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT")


def report(line):
    print(line, flush=True)


def main():
    text = sys.argv[1]
    owner = Gtk.Invisible()
    for target in TEXT_TARGETS:
        Gtk.selection_add_target(owner, Gdk.SELECTION_CLIPBOARD, Gdk.Atom.intern(target, False), 0)

    def on_get(_widget, selection, _info, _time):
        selection.set_text(text, -1)
        report("served")
    owner.connect("selection-get", on_get)
    if not Gtk.selection_owner_set(owner, Gdk.SELECTION_CLIPBOARD, Gdk.CURRENT_TIME):
        report("refused")
        return 1
    GLib.idle_add(lambda: report("ready"))
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
