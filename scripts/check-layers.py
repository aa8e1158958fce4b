#!/usr/bin/env python3
"""Fails when an #include or a library link goes against the layers.

Each layer names the layers it may use (itself included); everything else is out of its reach:

    lib        lib
    platform   lib
    net        lib, platform
    protocol   lib
    model      lib, platform, net, protocol
    service    lib, platform, net, protocol, model
    widgets    lib, platform
    view       the layers up to service, and widgets
    cli        the layers up to service: no widgets, view, window or tour
    app        the layers up to view (the window client)
    tour       the layers up to app (the screenshot tour renders the window's screens)
    server     lib, protocol

The command line and every layer it uses also link no Qt Widgets, Multimedia or Pdf library, so
`parcelo` runs where no desktop is installed.

Every #include under src/ and server/ is read; an include names its layer by its first folder
("model/VxMessage.h"), or is a header beside the including file or in server/src. Headers from
outside the tree (Qt, libjpeg, ...) are not ours and are skipped. The links of every CMake file of
src/ and server/ are checked the same way (a library belongs to the folder it is made of, a program
to the folder whose CMake file makes it), so a layer cannot reach out through the linker either.
Folders that do not exist yet are simply empty layers.

Usage: check-layers.py [root]    (root defaults to the checkout this script lives in)
"""

import os
import re
import sys

_BELOW_SERVICE = {"lib", "platform", "net", "protocol", "model", "service"}
MAY_USE = {
    "lib": {"lib"},
    "platform": {"lib", "platform"},
    "net": {"lib", "platform", "net"},
    "protocol": {"lib", "protocol"},
    "model": {"lib", "platform", "net", "protocol", "model"},
    "service": _BELOW_SERVICE,
    "widgets": {"lib", "platform", "widgets"},
    "view": _BELOW_SERVICE | {"widgets", "view"},
    "cli": _BELOW_SERVICE | {"cli"},
    "app": _BELOW_SERVICE | {"widgets", "view", "app"},
    "tour": _BELOW_SERVICE | {"widgets", "view", "app", "tour"},
    "server": {"lib", "protocol", "server"},
}
CLIENT_LAYERS = [layer for layer in MAY_USE if layer != "server"]
# What a desktop brings; the command line and the layers under it stay without.
DESKTOP_LIBRARIES = re.compile(r"^Qt6::(Widgets|Multimedia\w*|Pdf\w*)$")
WIDGET_FREE = MAY_USE["cli"]
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
LIBRARY = re.compile(r"parcelo_library\(\s*(\w+)\s+([\w/]+)(.*?)\)", re.S)
LINK = re.compile(r"target_link_libraries\(\s*([\w-]+)\s+(.*?)\)", re.S)
ADD_TARGET = re.compile(r"add_(?:library|executable)\(\s*([\w-]+)\s", re.S)


def allowed(user, used):
    return used in MAY_USE[user]


def layer_of_path(root, path):
    """The layer a file of the tree belongs to, or None outside src/ and server/."""
    rel = os.path.relpath(path, root).split(os.sep)
    if rel[0] == "server":
        return "server"
    if rel[0] == "src" and len(rel) > 2 and rel[1] in CLIENT_LAYERS:
        return rel[1]
    return None


def layer_of_include(root, including_file, name):
    first = name.split("/")[0]
    if first in CLIENT_LAYERS and os.path.exists(os.path.join(root, "src", name)):
        return first
    for base in (os.path.dirname(including_file), os.path.join(root, "server", "src")):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.exists(candidate):
            return layer_of_path(root, candidate)
    if first in CLIENT_LAYERS:
        # A layer's folder named but no such header: still an edge to that layer.
        return first
    return None


def check_includes(root):
    problems = []
    for top in ("src", "server"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if not f.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, f)
                user = layer_of_path(root, path)
                if user is None:
                    continue
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        used = layer_of_include(root, path, m.group(2))
                        if used is not None and not allowed(user, used):
                            rel = os.path.relpath(path, root)
                            problems.append(f"{rel}:{number}: {user} includes {m.group(2)} ({used})")
    return problems


def cmake_text(path):
    with open(path, encoding="utf-8") as f:
        return "\n".join(line.split("#", 1)[0] for line in f)


def cmake_files(root):
    """Every CMakeLists.txt of src/ and server/, with the layer of the folder it lies in."""
    found = []
    for top in ("src", "server"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            if "CMakeLists.txt" in files:
                path = os.path.join(folder, "CMakeLists.txt")
                found.append((path, layer_of_path(root, os.path.join(folder, "x"))))
    return sorted(found)


def check_links(root):
    """Links of our own targets, read from every CMake file of src/ and server/."""
    layer_of_target = {}
    deps = {}
    texts = {path: (cmake_text(path), layer) for path, layer in cmake_files(root)}
    for path, (text, folder_layer) in texts.items():
        for name, folder, rest in LIBRARY.findall(text):
            layer_of_target[name] = folder.split("/")[0]
            words = rest.split()
            if "DEPS" in words:
                tail = words[words.index("DEPS") + 1:]
                if "EXCLUDE" in tail:
                    tail = tail[: tail.index("EXCLUDE")]
                deps.setdefault(name, []).extend(tail)
        # A library or program made by a layer's own CMake file belongs to that layer.
        if folder_layer is not None:
            for name in ADD_TARGET.findall(text):
                layer_of_target.setdefault(name, folder_layer)
    for text, _ in texts.values():
        for name, rest in LINK.findall(text):
            deps.setdefault(name, []).extend(w for w in rest.split() if w not in ("PUBLIC", "PRIVATE", "INTERFACE"))
    problems = []
    for name, used_targets in sorted(deps.items()):
        user = layer_of_target.get(name)
        if user not in MAY_USE:
            continue
        for used_target in used_targets:
            if user in WIDGET_FREE and DESKTOP_LIBRARIES.match(used_target):
                problems.append(f"link: {name} ({user}) links {used_target}, a desktop library")
                continue
            used = layer_of_target.get(used_target)
            if used is None or used not in MAY_USE:
                continue
            if not allowed(user, used):
                problems.append(f"link: {name} ({user}) links {used_target} ({used})")
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = check_includes(root) + check_links(root)
    for p in problems:
        print(p)
    if problems:
        print(f"layer check: {len(problems)} edge(s) outside what their layer may use (see check-layers.py)")
        return 1
    print("layer check: every include and link stays within its layer's reach")
    return 0


if __name__ == "__main__":
    sys.exit(main())
