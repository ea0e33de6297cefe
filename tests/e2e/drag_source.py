"""A small GTK window whose button drags a list of files (text/uri-list), as a file manager does.

    /usr/bin/python3 drag_source.py X Y URI...

Shows the window at (X, Y) with the title "tarnel-e2e drag source" and reports on stdout, one line
each, "ready" once it is on screen and, for every drag, "drag-begin", "data-get" when the drop
target asks for the files, "drag-failed REASON" when GTK gives the drag up, and "drag-end accepted"
or "drag-end refused" from the target's answer.
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

TITLE = "tarnel-e2e drag source"
URI_LIST = 0


def report(line):
    print(line, flush=True)


def main():
    x, y, uris = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]

    window = Gtk.Window(title=TITLE)
    window.set_default_size(160, 100)
    window.move(x, y)
    button = Gtk.Button(label="drag me")
    button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK,
                           [Gtk.TargetEntry.new("text/uri-list", 0, URI_LIST)],
                           Gdk.DragAction.COPY)

    def on_data_get(_widget, _context, selection, _info, _time):
        selection.set_uris(uris)
        report("data-get")

    failed = []

    def on_failed(_widget, _context, result):
        failed.append(result)
        report("drag-failed " + result.value_nick)
        return False

    def on_end(_widget, context):
        # GDK's answer is only the target's: a drop that GTK gave up before any target took it,
        # as when the button comes up where nothing takes the files or with a key held that asks
        # for an action the source does not offer, leaves it saying the drop succeeded.
        accepted = not failed and Gdk.drag_drop_succeeded(context)
        report("drag-end " + ("accepted" if accepted else "refused"))

    button.connect("drag-begin", lambda *_: report("drag-begin"))
    button.connect("drag-failed", on_failed)
    button.connect("drag-data-get", on_data_get)
    button.connect("drag-end", on_end)
    window.add(button)
    window.connect("destroy", Gtk.main_quit)
    # Reported only once the first frame is drawn, when a pointer press can reach the button.
    window.connect("map-event", lambda *_: GLib.idle_add(lambda: report("ready")) and False)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
