#!/usr/bin/env python3
"""Fails when an #include or a library link goes against the layer order.

The client's folders form one line, each layer using only itself and the layers before it:

    lib -> platform -> net -> protocol -> model -> service -> widgets -> view -> app

The reference service (server/, its phone simulator included) uses lib and protocol only.

Every #include under src/ and server/ is read; an include names its layer by its first folder
("model/VxMessage.h"), or is a header beside the including file or in server/src. Headers from
outside the tree (Qt, libjpeg, ...) are not ours and are skipped. The links of the CMake files of
src/ and server/ are checked the same way, so a library cannot reach up through the linker
either. Folders that do not exist yet are simply empty layers.

Usage: check-layers.py [root]    (root defaults to the checkout this script lives in)
"""

import os
import re
import sys

ORDER = ["lib", "platform", "net", "protocol", "model", "service", "widgets", "view", "app"]
SERVER_MAY_USE = {"lib", "protocol", "server"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
LIBRARY = re.compile(r"parcelo_library\(\s*(\w+)\s+([\w/]+)(.*?)\)", re.S)
LINK = re.compile(r"target_link_libraries\(\s*(\w+)\s+(.*?)\)", re.S)
ADD_LIBRARY = re.compile(r"add_library\(\s*(\w+)\s", re.S)


def allowed(user, used):
    if user == "server":
        return used in SERVER_MAY_USE
    if used == "server":
        return False
    return ORDER.index(used) <= ORDER.index(user)


def layer_of_path(root, path):
    """The layer a file of the tree belongs to, or None outside src/ and server/."""
    rel = os.path.relpath(path, root).split(os.sep)
    if rel[0] == "server":
        return "server"
    if rel[0] == "src" and len(rel) > 2 and rel[1] in ORDER:
        return rel[1]
    return None


def layer_of_include(root, including_file, name):
    first = name.split("/")[0]
    if first in ORDER and os.path.exists(os.path.join(root, "src", name)):
        return first
    for base in (os.path.dirname(including_file), os.path.join(root, "server", "src")):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.exists(candidate):
            return layer_of_path(root, candidate)
    if first in ORDER:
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


def check_links(root):
    """Links between our own library targets, read from src/ and server/ CMakeLists.txt."""
    layer_of_target = {}
    deps = {}
    src_cmake = os.path.join(root, "src", "CMakeLists.txt")
    server_cmake = os.path.join(root, "server", "CMakeLists.txt")
    texts = {}
    if os.path.exists(src_cmake):
        texts[src_cmake] = cmake_text(src_cmake)
        for name, folder, rest in LIBRARY.findall(texts[src_cmake]):
            layer_of_target[name] = folder.split("/")[0]
            words = rest.split()
            if "DEPS" in words:
                tail = words[words.index("DEPS") + 1:]
                if "EXCLUDE" in tail:
                    tail = tail[: tail.index("EXCLUDE")]
                deps.setdefault(name, []).extend(tail)
    if os.path.exists(server_cmake):
        texts[server_cmake] = cmake_text(server_cmake)
        for name in ADD_LIBRARY.findall(texts[server_cmake]):
            layer_of_target[name] = "server"
    for text in texts.values():
        for name, rest in LINK.findall(text):
            deps.setdefault(name, []).extend(w for w in rest.split() if w not in ("PUBLIC", "PRIVATE", "INTERFACE"))
    problems = []
    for name, used_targets in sorted(deps.items()):
        user = layer_of_target.get(name)
        if user not in ORDER and user != "server":
            continue
        for used_target in used_targets:
            used = layer_of_target.get(used_target)
            if used is None or (used not in ORDER and used != "server"):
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
        print(f"layer check: {len(problems)} edge(s) against the order {' -> '.join(ORDER)}; server uses lib and protocol")
        return 1
    print("layer check: every include and link follows the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
