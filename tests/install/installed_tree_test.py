#!/usr/bin/env python3
"""Installs the built tree into a scratch root, and runs what got installed from there.

    installed_tree_test.py --build DIR [--cpack]   `DESTDIR=scratch cmake --install DIR`; with
                                                   --cpack also the three .deb files of DIR's build,
                                                   unpacked with `dpkg -x` into a root of their own
    installed_tree_test.py --debs DIR              the .deb files in DIR (make package-test)

For every root: the installed service starts on a free loopback port with a data folder of its own
and serves its web page from the installed share folder (a marker written into the installed copy
only must come back, and the service must name that folder) and /api answers; `--web` still wins;
the installed clients answer --help and the command line loads no desktop library; the manuals know every command and option the programs' --help
texts name (and the service's defaults); the bash completion offers the commands and their options;
the desktop entry, the AppStream file and (where systemd-analyze runs) the units are valid and
name files that are really there.
"""

import argparse
import glob
import gzip
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import urllib.request

SOURCE_DIR = os.environ.get("PARCELO_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
WAIT_SECONDS = 120  # generous: a sanitized service on a busy machine starts slowly

failures = []


def check(condition, what, detail=""):
    """Records one check; `detail` (what a tool printed) is shown only when it fails."""
    if condition:
        print(f"ok   {what}")
    else:
        print(f"FAIL {what}" + (f"\n{detail.rstrip()}" if detail.strip() else ""))
        failures.append(what)
    return bool(condition)


def run(cmd, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", WAIT_SECONDS)
    return subprocess.run(cmd, **kw)


def unroff(text):
    """The words of a manual page as a reader sees them: escapes and font changes gone."""
    text = text.replace("\\-", "-").replace("\\(em", "-")
    return re.sub(r"\\f[BIRP]", "", text)


class Root:
    """One installed tree: a scratch root and the prefix inside it that holds bin/."""

    def __init__(self, root):
        self.root = root
        found = glob.glob(os.path.join(root, "**", "bin", "parcelo-service"), recursive=True)
        if len(found) != 1:
            raise SystemExit(f"installed_tree_test: expected one bin/parcelo-service under {root}, found {found}")
        self.prefix = os.path.dirname(os.path.dirname(found[0]))
        # The path the files claim for themselves (the prefix as seen after installation).
        self.claimed_prefix = "/" + os.path.relpath(self.prefix, root)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def rooted(self, absolute):
        """An absolute path as installed, inside the scratch root."""
        return os.path.join(self.root, absolute.lstrip("/"))


def env_for(tmp):
    env = dict(os.environ)
    env.update(HOME=tmp, ORVIX_PARCELO_HOME=os.path.join(tmp, "profile"), XDG_DATA_HOME=os.path.join(tmp, "xdg"),
               QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=tmp)
    return env


def start_service(binary, tmp, extra=()):
    """Starts the service on a free port; returns the process and what it printed up to its web folder."""
    data = tempfile.mkdtemp(dir=tmp, prefix="data-")
    proc = subprocess.Popen([binary, "--listen", "127.0.0.1:0", "--data", data, *extra], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, env=env_for(tmp))
    printed = {}
    for line in proc.stdout:
        m = re.match(r"parcelo-service: listening on (http://127\.0\.0\.1:\d+)", line)
        if m:
            printed["url"] = m.group(1)
        m = re.match(r"parcelo-service: web files from (.*)$", line.rstrip("\n"))
        if m:
            printed["web"] = m.group(1)
            break
    return proc, printed


def stop_service(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        rest, _ = proc.communicate(timeout=WAIT_SECONDS)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return False, "did not stop on SIGTERM"
    return proc.returncode == 0, rest


def get(url):
    with urllib.request.urlopen(url, timeout=WAIT_SECONDS) as reply:
        return reply.status, reply.read().decode("utf-8", "replace")


def check_service(r, tmp, label):
    binary = r.path("bin", "parcelo-service")
    web = r.path("share", "parcelo-service", "web")
    check(os.path.isfile(os.path.join(web, "index.html")), f"{label}: web front end installed in share/parcelo-service/web")
    example = r.path("share", "parcelo-service", "examples", "parcelo-haproxy.cfg")
    check(os.path.isfile(example), f"{label}: HAProxy example installed in share/parcelo-service/examples")
    # Only the installed copy carries this marker: the page that comes back proves where it was read.
    marker = f"<!-- installed copy {os.getpid()} {label} -->"
    with open(os.path.join(web, "index.html"), "a", encoding="utf-8") as f:
        f.write(marker + "\n")

    proc, printed = start_service(binary, tmp)
    try:
        if not check("url" in printed and "web" in printed, f"{label}: installed service starts and names its web folder"):
            return
        check(os.path.realpath(printed["web"]) == os.path.realpath(web),
              f"{label}: service takes its web files from the installed share folder ({printed['web']})")
        status, page = get(printed["url"] + "/")
        check(status == 200 and marker in page, f"{label}: / serves the installed index.html")
        status, photos = get(printed["url"] + "/photos.html")
        check(status == 200 and "<html" in photos.lower(), f"{label}: /photos.html is served")
        # The page seals with libsodium from its own folder: shipped, and served as a script (a
        # browser runs a module only under a JavaScript type).
        for module in ("libsodium-wrappers.mjs", "libsodium.mjs"):
            with urllib.request.urlopen(printed["url"] + "/" + module, timeout=WAIT_SECONDS) as reply:
                body = reply.read()
                kind = reply.headers.get("Content-Type", "")
            check(reply.status == 200 and len(body) > 10000 and re.match(r"(application|text)/javascript\b", kind),
                  f"{label}: /{module} is installed and served as JavaScript ({kind})")
        with open(os.path.join(web, "libsodium-wrappers.mjs"), encoding="utf-8") as f:
            check('"./libsodium.mjs"' in f.read(), f"{label}: the wrappers import the libsodium beside them")
        status, body = get(printed["url"] + "/api/config")
        config = json.loads(body)
        check(status == 200 and config.get("errno") == 0 and config.get("chunkSize", 0) > 0, f"{label}: /api/config answers")
    finally:
        stopped, rest = stop_service(proc)
    check(stopped, f"{label}: service stops cleanly on SIGTERM", rest)

    # --web still overrides the installed folder.
    other = tempfile.mkdtemp(dir=tmp, prefix="web-")
    with open(os.path.join(other, "index.html"), "w", encoding="utf-8") as f:
        f.write("<!DOCTYPE html><html><body>other front end</body></html>\n")
    proc, printed = start_service(binary, tmp, ["--web", other])
    try:
        if check("url" in printed, f"{label}: service starts with --web"):
            status, page = get(printed["url"] + "/")
            check(status == 200 and "other front end" in page and marker not in page, f"{label}: --web DIR overrides")
    finally:
        stop_service(proc)


def help_text(r, tmp, program, *args):
    res = run([r.path("bin", program), *args, "--help"], env=env_for(tmp))
    return res.returncode, res.stdout


def options_in(text):
    return set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", text))


def read_man(r, name):
    with gzip.open(r.path("share", "man", "man1", name + ".1.gz"), "rt", encoding="utf-8") as f:
        return unroff(f.read())


def check_clients_and_manuals(r, tmp, label):
    code, top = help_text(r, tmp, "parcelo")
    check(code == 0 and "Commands:" in top, f"{label}: installed `parcelo --help` works")
    commands = re.findall(r"^  ([a-z][a-z-]+)  ", top.split("Commands:", 1)[-1].split("\n\n", 1)[0], re.M)
    check(len(commands) >= 8, f"{label}: `parcelo --help` lists its commands ({' '.join(commands)})")
    man = read_man(r, "parcelo")
    with open(r.path("share", "bash-completion", "completions", "parcelo"), encoding="utf-8") as f:
        completion_words = set(re.search(r'local commands="([^"]*)"', f.read()).group(1).split())
    # watch is documented with the others even before a --help names it.
    for command in sorted(set(commands) | {"watch"}):
        check(re.search(rf"^\.TP\n\.B[IR]? {re.escape(command)}(?![\w-])", man, re.M) is not None,
              f"{label}: parcelo.1 documents the command {command}")
        check(command in completion_words, f"{label}: the completion offers {command}")
    wanted = options_in(top)
    for command in commands:
        code, text = help_text(r, tmp, "parcelo", command)
        check(code == 0, f"{label}: `parcelo {command} --help` works")
        wanted |= options_in(text)
    for option in sorted(wanted):
        check(option in man, f"{label}: parcelo.1 names {option}")
    for option in ("--download-dir", "--json"):
        check(re.search(r"watch.*" + option, man, re.S) is not None, f"{label}: parcelo.1 documents watch {option}")

    res = run([r.path("bin", "orvix-parcelo"), "--help"], env=env_for(tmp))
    check(res.returncode == 0 and "orvix-parcelo" in res.stdout, f"{label}: installed `orvix-parcelo --help` works")
    man = read_man(r, "orvix-parcelo")
    offered = complete(r, "orvix-parcelo", "--")
    for option in sorted(options_in(res.stdout)):
        check(option in man, f"{label}: orvix-parcelo.1 names {option}")
        check(option in offered, f"{label}: the completion of orvix-parcelo offers {option}")

    res = run([r.path("bin", "parcelo-service"), "--help"], env=env_for(tmp))
    check(res.returncode == 0, f"{label}: installed `parcelo-service --help` works")
    man = read_man(r, "parcelo-service")
    man_flat = " ".join(man.split())
    for option, default in re.findall(r"^  (--[a-z-]+) N [^\n]*?(?:\n {20,}[^\n]*?)*?\(default (\d+)", res.stdout, re.M):
        check(re.search(re.escape(option) + r' " N"(?:(?!\.BI)[^(])*?\(default ' + default + r"\b", man_flat) is not None,
              f"{label}: parcelo-service.1 gives {option} its default {default}")
    for option in sorted(options_in(res.stdout)):
        check(option in man, f"{label}: parcelo-service.1 names {option}")


def complete(r, *words):
    """What the installed completion offers for the command line `words` (the last one is being typed);
    words[0] names the program whose completion it is."""
    script = r"""
_init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; }
_filedir() { COMPREPLY=(FILES); }
_known_hosts_real() { COMPREPLY=(HOSTS); }
source "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
"$(complete -p "$1" | awk '{print $3}')"
printf '%s\n' "${COMPREPLY[@]}"
"""
    res = run(["bash", "-c", script, "bash", r.path("share", "bash-completion", "completions", words[0]), *words])
    return set(res.stdout.split())


def check_completion(r, label):
    cases = [
        (("parcelo", ""), {"register", "pull", "list", "number", "set-number", "set-password", "get", "send-photo", "watch"}),
        (("parcelo", "wa"), {"watch"}),
        (("parcelo", "set-"), {"set-number", "set-password"}),
        (("parcelo", "--"), {"--home", "--service-host", "--upload-host", "--ca-file", "--help", "--version"}),
        (("parcelo", "--home", "/tmp/p", "se"), {"send-photo", "set-number", "set-password"}),
        (("parcelo", "watch", "--"), {"--download-dir", "--json", "--exec", "--exec-timeout", "--help", "--home",
                                       "--service-host", "--upload-host", "--ca-file"}),
        (("parcelo", "watch", "--exec-timeout", ""), set()),
        (("parcelo", "watch", "--download-dir", ""), {"FILES"}),
        (("parcelo", "list", "--j"), {"--json"}),
        (("parcelo", "register", "--s"), {"--separate-device", "--service-host"}),
        (("parcelo", "get", "7", "--t"), {"--to"}),
        (("parcelo", "--service-host", ""), {"HOSTS"}),
        (("orvix-parcelo", "--t"), {"--theme", "--tray"}),
        (("orvix-parcelo", "--home", ""), {"FILES"}),
        (("orvix-parcelo", "--ca-file", "x", "--s"), {"--service-host"}),
    ]
    for words, expected in cases:
        got = complete(r, *words)
        check(got == expected, f"{label}: completion of {' '.join(words)!r}|: {sorted(got)}")
    # The window client's: every option of its --help, and the words --theme takes.
    res = run([r.path("bin", "orvix-parcelo"), "--help"], env=env_for(tempfile.gettempdir()))
    window_options = options_in(res.stdout)
    window_cases = [
        (("orvix-parcelo", "--"), window_options),
        (("orvix-parcelo", "--theme", ""), {"system", "light", "dark"}),
        (("orvix-parcelo", "--theme", "d"), {"dark"}),
        (("orvix-parcelo", "--language", ""), {"system", "zh", "en"}),
        (("orvix-parcelo", "--home", ""), {"FILES"}),
        (("orvix-parcelo", ""), {"FILES"}),
    ]
    check("--theme" in window_options, f"{label}: `orvix-parcelo --help` names --theme")
    for words, expected in window_cases:
        got = complete(r, *words)
        check(got == expected, f"{label}: completion of {' '.join(words)!r}|: {sorted(got)}")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def check_desktop_files(r, label):
    desktop = r.path("share", "applications", "orvix-parcelo.desktop")
    res = run(["desktop-file-validate", desktop])
    check(res.returncode == 0 and not res.stdout.strip(), f"{label}: desktop-file-validate passes", res.stdout + res.stderr)
    with open(desktop, encoding="utf-8") as f:
        entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line and not line.startswith("#"))
    check(entry.get("Exec") == "orvix-parcelo %F", f"{label}: the desktop entry runs orvix-parcelo %F")
    mime = entry.get("MimeType", "").split(";")
    check("image/jpeg" in mime and "image/png" in mime, f"{label}: the desktop entry opens pictures ({entry.get('MimeType')})")
    check(os.access(r.path("bin", entry.get("Exec", "x").split()[0]), os.X_OK), f"{label}: the desktop entry's program is installed")

    icon = entry.get("Icon", "")
    for size in ICON_SIZES:
        png = r.path("share", "icons", "hicolor", f"{size}x{size}", "apps", icon + ".png")
        check(os.path.isfile(png) and png_size(png) == (size, size), f"{label}: icon {icon} is a {size}x{size} PNG")
    check(os.path.isfile(r.path("share", "icons", "hicolor", "scalable", "apps", icon + ".svg")), f"{label}: scalable icon")

    found = glob.glob(r.path("share", "metainfo", "*.metainfo.xml"))
    if not check(len(found) == 1, f"{label}: one AppStream file in share/metainfo"):
        return
    res = run(["appstreamcli", "validate", "--no-net", found[0]])
    check(res.returncode == 0, f"{label}: appstreamcli validate --no-net passes", res.stdout + res.stderr)
    with open(found[0], encoding="utf-8") as f:
        metainfo = f.read()
    component_id = re.search(r"<id>([^<]+)</id>", metainfo).group(1)
    check(os.path.basename(found[0]) == component_id + ".metainfo.xml", f"{label}: the AppStream file is named after {component_id}")
    check("<launchable type=\"desktop-id\">orvix-parcelo.desktop</launchable>" in metainfo,
          f"{label}: the AppStream file launches the installed desktop entry")
    shots = re.findall(r"<image[^>]*>([^<]+)</image>", metainfo)
    check(len(shots) >= 1, f"{label}: the AppStream file has screenshots")
    for url in shots:
        check(url.startswith("https://") and os.path.isfile(os.path.join(SOURCE_DIR, "docs", "screenshots", url.rsplit("/", 1)[-1])),
              f"{label}: screenshot {url} is a picture of docs/screenshots")


def unit_settings(path):
    settings = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith(("#", "[")):
                key, value = line.rstrip("\n").split("=", 1)
                settings.setdefault(key, []).append(value)
    return settings


def check_units(r, tmp, label):
    system = r.path("lib", "systemd", "system", "parcelo-service.service")
    user = r.path("lib", "systemd", "user", "parcelo-watch.service")
    s = unit_settings(system)
    exec_start = s["ExecStart"][0].split()
    check(exec_start[0] == r.claimed_prefix + "/bin/parcelo-service" and os.access(r.rooted(exec_start[0]), os.X_OK),
          f"{label}: the system unit starts the installed service ({exec_start[0]})")
    check(s.get("User") == ["parcelo"] and s.get("StateDirectory") == ["parcelo-service"] and s.get("DynamicUser") == ["yes"],
          f"{label}: the system unit runs as its own user parcelo with its state directory")
    check("--data" in exec_start and exec_start[exec_start.index("--data") + 1] == "/var/lib/parcelo-service",
          f"{label}: the service keeps its data in the state directory")
    env_file = s["EnvironmentFile"][0].lstrip("-")
    check(os.path.isfile(r.rooted(env_file)), f"{label}: the unit's settings file {env_file} is installed")
    with open(r.rooted(env_file), encoding="utf-8") as f:
        defaults = f.read()
    check(re.search(r"^PARCELO_LISTEN=127\.0\.0\.1:\d+$", defaults, re.M) and re.search(r"^PARCELO_SERVICE_ARGS=", defaults, re.M),
          f"{label}: the settings file sets PARCELO_LISTEN and PARCELO_SERVICE_ARGS")
    check("${PARCELO_LISTEN}" in exec_start and "$PARCELO_SERVICE_ARGS" in exec_start, f"{label}: the unit passes both on")

    u = unit_settings(user)
    check(u["ExecStart"][0] == r.claimed_prefix + "/bin/parcelo watch --download-dir %h/Downloads/Parcelo",
          f"{label}: the user unit runs parcelo watch into ~/Downloads/Parcelo")

    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print(f"skip {label}: systemd-analyze is not installed")
        return
    res = run([analyze, "verify", "--man=no", "--recursive-errors=no", f"--root={r.root}", system])
    check(res.returncode == 0 and not res.stderr.strip(), f"{label}: systemd-analyze verify passes the system unit", res.stderr)
    # The user manager takes no --root: check a copy whose program path points into the scratch root.
    copy_dir = tempfile.mkdtemp(dir=tmp, prefix="user-unit-")
    with open(user, encoding="utf-8") as f, open(os.path.join(copy_dir, "parcelo-watch.service"), "w", encoding="utf-8") as out:
        out.write(f.read().replace("ExecStart=" + r.claimed_prefix, "ExecStart=" + r.prefix))
    runtime = tempfile.mkdtemp(dir=tmp, prefix="runtime-")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=tmp)
    res = run([analyze, "verify", "--user", "--man=no", "--recursive-errors=no", os.path.join(copy_dir, "parcelo-watch.service")], env=env)
    check(res.returncode == 0 and not res.stderr.strip(), f"{label}: systemd-analyze verify passes the user unit", res.stderr)


DESKTOP_LIBRARY = re.compile(r"^\s*(libQt6(?:Widgets|Multimedia\w*|Pdf\w*)\.so\S*)", re.M)
DESKTOP_PACKAGE = re.compile(r"\blibqt6(?:widgets|multimedia\w*|pdf\w*)\d*\b")


def check_command_line_alone(r, label):
    """`parcelo` runs on a machine without a desktop: no widget, multimedia or PDF library loads."""
    libraries = {}
    for program in ("parcelo", "orvix-parcelo"):
        res = run(["ldd", r.path("bin", program)])
        check(res.returncode == 0 and "libQt6Core" in res.stdout, f"{label}: ldd reads bin/{program}", res.stdout + res.stderr)
        libraries[program] = DESKTOP_LIBRARY.findall(res.stdout)
    check(not libraries["parcelo"], f"{label}: bin/parcelo loads no desktop library {libraries['parcelo']}")
    # The same reading finds them in the window client, so an empty answer above is not a blind one.
    check(any("Widgets" in name for name in libraries["orvix-parcelo"]), f"{label}: bin/orvix-parcelo loads Qt Widgets")


def check_root(root, tmp, label):
    r = Root(root)
    for program in ("orvix-parcelo", "parcelo", "parcelo-service"):
        check(os.access(r.path("bin", program), os.X_OK), f"{label}: bin/{program} installed")
    check_command_line_alone(r, label)
    check_service(r, tmp, label)
    check_clients_and_manuals(r, tmp, label)
    check_completion(r, label)
    check_desktop_files(r, label)
    check_units(r, tmp, label)


PACKAGES = ("parcelo", "orvix-parcelo", "parcelo-service")


def deb_files(debs):
    return {name: glob.glob(os.path.join(debs, f"{name}_*.deb")) for name in PACKAGES}


def check_debs(debs, tmp):
    found = deb_files(debs)
    if not check(all(len(files) == 1 for files in found.values()), "three packages, parcelo, orvix-parcelo and parcelo-service",
                 "found: " + " ".join(sorted(os.listdir(debs)))):
        return None
    deb = {name: files[0] for name, files in found.items()}
    contents = {}
    depends = {}
    for name, path in deb.items():
        res = run(["dpkg-deb", "-c", path])
        contents[name] = res.stdout + "\n"
        depends[name] = run(["dpkg-deb", "-f", path, "Depends"]).stdout
        check("libqt6core6" in depends[name] and "libc6" in depends[name], f"{name} depends on the libraries it links", depends[name])
    files = {name: set(re.findall(r"\./\S*?/((?:bin|man1|completions|user)/[^/\s]+)\n", text)) for name, text in contents.items()}
    check(files["parcelo"] == {"bin/parcelo", "man1/parcelo.1.gz", "completions/parcelo", "user/parcelo-watch.service"},
          f"parcelo holds the command line, its manual, completion and watch unit only {sorted(files['parcelo'])}")
    check(files["orvix-parcelo"] == {"bin/orvix-parcelo", "man1/orvix-parcelo.1.gz", "completions/orvix-parcelo"} and "/applications/orvix-parcelo.desktop\n"
          in contents["orvix-parcelo"], f"orvix-parcelo holds the window client, its manual, completion and desktop files {sorted(files['orvix-parcelo'])}")
    check(files["parcelo-service"] == {"bin/parcelo-service", "man1/parcelo-service.1.gz"} and "web/index.html" in contents["parcelo-service"]
          and "web/libsodium-wrappers.mjs\n" in contents["parcelo-service"] and "web/libsodium.mjs\n" in contents["parcelo-service"],
          f"parcelo-service holds the service and its web front end only {sorted(files['parcelo-service'])}")
    desktop = DESKTOP_PACKAGE.findall(depends["parcelo"])
    check(not desktop, f"parcelo depends on no desktop library {desktop}", depends["parcelo"])
    check("libqt6widgets6" in depends["orvix-parcelo"], "orvix-parcelo depends on Qt Widgets", depends["orvix-parcelo"])
    # Whoever had the command line from orvix-parcelo before it moved keeps it on upgrade.
    fields = run(["dpkg-deb", "-f", deb["parcelo"], "Replaces", "Breaks"]).stdout
    check(fields.count("orvix-parcelo (<<") == 2, "parcelo replaces and breaks the orvix-parcelo that held its files", fields)
    recommends = run(["dpkg-deb", "-f", deb["orvix-parcelo"], "Recommends"]).stdout
    check(re.search(r"(^|, )parcelo \(= ", recommends) is not None, "orvix-parcelo recommends the command line", recommends)
    for name in PACKAGES:
        check(f"/share/doc/{name}/copyright\n" in contents[name] and f"/share/doc/{name}/changelog.Debian.gz\n" in contents[name],
              f"{name} carries its copyright and changelog")
    control = os.path.join(tmp, "control")
    run(["dpkg-deb", "-e", deb["parcelo-service"], control])
    with open(os.path.join(control, "conffiles"), encoding="utf-8") as f:
        conffiles = f.read().split()
    check(len(conffiles) == 1 and conffiles[0].endswith("/default/parcelo-service")
          and "./" + conffiles[0].lstrip("/") in contents["parcelo-service"], f"the settings file is the package's conffile {conffiles}")
    for script in ("postinst", "prerm", "postrm"):
        res = run(["sh", "-n", os.path.join(control, script)])
        check(res.returncode == 0 and os.access(os.path.join(control, script), os.X_OK), f"parcelo-service's {script} is a shell script")

    root = os.path.join(tmp, "deb-root")
    for path in deb.values():
        res = run(["dpkg", "-x", path, root])
        check(res.returncode == 0, f"dpkg -x {os.path.basename(path)}", res.stderr)
    return root


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build")
    parser.add_argument("--cpack", action="store_true")
    parser.add_argument("--debs")
    args = parser.parse_args()
    if not args.build and not args.debs:
        parser.error("--build or --debs")

    tmp = tempfile.mkdtemp(prefix="parcelo-install-")
    try:
        if args.build:
            root = os.path.join(tmp, "root")
            res = run([os.environ.get("PARCELO_CMAKE", "cmake"), "--install", args.build], env=dict(os.environ, DESTDIR=root), timeout=600)
            if check(res.returncode == 0, f"DESTDIR=scratch cmake --install {args.build}", res.stdout + res.stderr):
                check_root(root, tmp, "cmake --install")
            if args.cpack:
                out = os.path.join(tmp, "cpack")
                res = run([os.environ.get("PARCELO_CPACK", "cpack"), "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out], timeout=600)
                if check(res.returncode == 0, f"cpack --config {args.build}/CPackConfig.cmake", res.stdout + res.stderr):
                    root = check_debs(out, tmp)
                    if root:
                        check_root(root, tmp, "dpkg -x")
        if args.debs:
            root = check_debs(args.debs, tmp)
            if root:
                check_root(root, tmp, "dpkg -x")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    if failures:
        print(f"\n{len(failures)} check(s) failed:")
        for f in failures:
            print(f"  {f.splitlines()[0]}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
