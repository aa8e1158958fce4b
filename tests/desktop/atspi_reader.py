#!/usr/bin/env python3
"""Reads a running program's accessible objects through the AT-SPI registry, as a screen reader does,
and prints them as JSON lines for the test that drives the program.

    atspi_reader.py tree PID            every object of the program's tree, one a line: path (child
                                        indexes from the application), role, name, description,
                                        states, the actions it offers
    atspi_reader.py events PID SECONDS  "ready" once listening, then one line per event of the
                                        program (showing state, focus, name changes) until SECONDS
                                        have passed

Needs Debian's python3-pyatspi (this is run with /usr/bin/python3, which has it)."""

import json
import sys
import time

import pyatspi
from gi.repository import GLib

MAX_OBJECTS = 20000
MAX_DEPTH = 80


def out(record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def states_of(accessible):
    try:
        return sorted(s.value_nick for s in accessible.getState().getStates())
    except Exception:  # an object that went away while it was read
        return []


def actions_of(accessible):
    try:
        action = accessible.queryAction()
    except NotImplementedError:
        return []
    except Exception:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def application(pid, timeout=30):
    """The program's application object; the bridge registers a moment after the program starts."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        time.sleep(0.2)
    raise SystemExit(f"atspi_reader: no application of process {pid} on the registry within {timeout} s")


def tree(pid):
    app = application(pid)
    count = 0
    stack = [((), app, 0)]
    while stack and count < MAX_OBJECTS:
        path, accessible, depth = stack.pop()
        count += 1
        try:
            record = {"path": "/".join(map(str, path)), "role": accessible.getRoleName(),
                      "name": accessible.name or "", "description": accessible.description or "",
                      "states": states_of(accessible), "actions": actions_of(accessible)}
            children = accessible.childCount if depth < MAX_DEPTH else 0
        except Exception as error:
            out({"path": "/".join(map(str, path)), "error": str(error)})
            continue
        out(record)
        for i in reversed(range(children)):
            try:
                child = accessible.getChildAtIndex(i)
            except Exception:
                continue
            if child is not None:
                stack.append((path + (i,), child, depth + 1))


def events(pid, seconds):
    application(pid)

    def on_event(event):
        try:
            source = event.source
            if source is None or source.get_process_id() != pid:
                return
            out({"type": event.type, "detail1": event.detail1, "role": source.getRoleName(),
                 "name": source.name or "", "description": source.description or ""})
        except Exception:
            pass

    kinds = ["object:state-changed:showing", "object:state-changed:focused", "focus:",
             "object:property-change:accessible-name"]
    pyatspi.Registry.registerEventListener(on_event, *kinds)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() or False)
    # Said from inside the loop, so nothing the program does after it can be missed.
    GLib.idle_add(lambda: out("ready") or False)
    pyatspi.Registry.start()


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "tree":
        tree(int(sys.argv[2]))
    elif len(sys.argv) >= 4 and sys.argv[1] == "events":
        events(int(sys.argv[2]), float(sys.argv[3]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
