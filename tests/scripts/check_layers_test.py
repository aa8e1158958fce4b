#!/usr/bin/env python3
"""The layer check against small trees made on the spot: each case is one tree and the verdict
the check must give, so a check that passes everything (or nothing) fails here."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers.py")

SRC_CMAKE = """parcelo_library(parcelo_core lib/core DEPS Qt6::Core)
parcelo_library(parcelo_protocol protocol DEPS parcelo_core)
parcelo_library(parcelo_model model DEPS parcelo_protocol SQLite::SQLite3)
parcelo_library(parcelo_service service DEPS parcelo_model)
parcelo_library(parcelo_widgets widgets DEPS parcelo_platform Qt6::Widgets)
parcelo_library(parcelo_view view DEPS parcelo_widgets parcelo_service Qt6::Multimedia Qt6::Pdf)
parcelo_library(parcelo_cli cli DEPS parcelo_service parcelo_model)
parcelo_library(parcelo_app app DEPS parcelo_view)
"""
CLI_CMAKE = "add_executable(parcelo parcelo_main.cpp)\ntarget_link_libraries(parcelo PRIVATE parcelo_cli)\n"

# (name, files of the tree, whether the check must pass)
CASES = [
    ("downward includes only", {
        "src/model/A.h": '#include "lib/core/Error.h"\n#include "protocol/P.h"\n#include <QString>\n',
        "src/service/S.cpp": '#include "model/A.h"\n#include "S.h"\n',
        "src/service/S.h": "",
        "server/src/X.cpp": '#include "protocol/P.h"\n#include "Y.h"\n',
        "server/src/Y.h": "",
        "server/main.cpp": '#include "X.h"\n',
    }, True),
    ("absent widgets and view folders, app includes service", {
        "src/app/Main.cpp": '#include "service/S.h"\n',
        "src/service/S.h": "",
    }, True),
    ("model includes service", {
        "src/model/A.cpp": '#include "service/S.h"\n',
        "src/service/S.h": "",
    }, False),
    ("lib includes platform", {
        "src/lib/json/J.cpp": '  #  include "platform/MainThread.h"\n',
        "src/platform/MainThread.h": "",
    }, False),
    ("view includes app (folders written later)", {
        "src/view/V.cpp": '#include "app/W.h"\n',
        "src/app/W.h": "",
    }, False),
    ("net includes protocol, a header not written yet", {
        "src/net/N.cpp": '#include "protocol/RequestGenerator.h"\n',
    }, False),
    ("server includes the store", {
        "server/src/X.cpp": '#include "model/CoredataMgr.h"\n',
        "src/model/CoredataMgr.h": "",
    }, False),
    ("phone simulator includes the network layer", {
        "server/phone_sim_main.cpp": '#include "net/HTTPRequest.h"\n',
        "src/net/HTTPRequest.h": "",
    }, False),
    ("client includes the server", {
        "src/app/A.cpp": '#include "PhoneApi.h"\n',
        "server/src/PhoneApi.h": "",
    }, False),
    ("model links service", {
        "src/CMakeLists.txt": SRC_CMAKE + "target_link_libraries(parcelo_model PUBLIC parcelo_service)\n",
    }, False),
    ("library list links downward only", {"src/CMakeLists.txt": SRC_CMAKE}, True),
    ("a commented-out upward link is no link", {
        "src/CMakeLists.txt": SRC_CMAKE + "# target_link_libraries(parcelo_model PUBLIC parcelo_service)\n",
    }, True),
    ("widgets include model", {
        "src/widgets/TableView.cpp": '#include "platform/MainThread.h"\n#include "model/VxMessage.h"\n',
        "src/model/VxMessage.h": "",
        "src/platform/MainThread.h": "",
    }, False),
    ("protocol includes platform", {
        "src/protocol/P.cpp": '#include "platform/AppConfig.h"\n',
        "src/platform/AppConfig.h": "",
    }, False),
    ("widgets use lib and platform, the command line the service, the window the screens", {
        "src/widgets/W.cpp": '#include "lib/core/Error.h"\n#include "platform/MainThread.h"\n',
        "src/cli/C.cpp": '#include "service/S.h"\n#include "model/M.h"\n#include "net/N.h"\n#include "cli/D.h"\n',
        "src/cli/D.h": "",
        "src/app/A.cpp": '#include "view/V.h"\n#include "widgets/W.h"\n#include "service/S.h"\n',
        "src/tour/T.cpp": '#include "app/A.h"\n#include "view/V.h"\n',
        "src/CMakeLists.txt": SRC_CMAKE,
        "src/cli/CMakeLists.txt": CLI_CMAKE,
    }, True),
    ("the command line includes a screen", {
        "src/cli/ListCommand.cpp": '#include "view/MessageView/MessageViewCell.h"\n',
        "src/view/MessageView/MessageViewCell.h": "",
    }, False),
    ("the command line includes a widget", {
        "src/cli/GetCommand.cpp": '#include "widgets/ProgressOverlay.h"\n',
    }, False),
    ("the window includes the command line", {
        "src/app/AppDelegate.cpp": '#include "cli/WatchCommand.h"\n',
        "src/cli/WatchCommand.h": "",
    }, False),
    ("the window includes the screenshot tour", {
        "src/app/Main.cpp": '#include "tour/ScreenshotTour.h"\n',
        "src/tour/ScreenshotTour.h": "",
    }, False),
    ("the command line library links the widgets", {
        "src/CMakeLists.txt": SRC_CMAKE.replace("DEPS parcelo_service parcelo_model", "DEPS parcelo_service parcelo_widgets"),
    }, False),
    ("the command-line program links the widgets", {
        "src/CMakeLists.txt": SRC_CMAKE,
        "src/cli/CMakeLists.txt": CLI_CMAKE + "target_link_libraries(parcelo PRIVATE parcelo_widgets)\n",
    }, False),
    ("the command-line program links Qt Widgets itself", {
        "src/CMakeLists.txt": SRC_CMAKE,
        "src/cli/CMakeLists.txt": CLI_CMAKE + "target_link_libraries(parcelo PRIVATE Qt6::Widgets)\n",
    }, False),
    ("a layer under the command line links a desktop library", {
        "src/CMakeLists.txt": SRC_CMAKE.replace("DEPS parcelo_model)", "DEPS parcelo_model Qt6::MultimediaWidgets)"),
    }, False),
    ("widgets link model", {
        "src/CMakeLists.txt": SRC_CMAKE + "target_link_libraries(parcelo_widgets PUBLIC parcelo_model)\n",
    }, False),
    ("server library links the store", {
        "src/CMakeLists.txt": SRC_CMAKE,
        "server/CMakeLists.txt": "add_library(parcelo_server_core STATIC x.cpp)\n"
                                 "target_link_libraries(parcelo_server_core PUBLIC parcelo_protocol parcelo_model)\n",
    }, False),
]


def run_case(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return result.returncode, result.stdout


def main():
    failures = 0
    for name, files, should_pass in CASES:
        code, output = run_case(files)
        if (code == 0) != should_pass:
            failures += 1
            print(f"FAIL {name}: expected {'pass' if should_pass else 'failure'}, got exit {code}\n{output}")
        else:
            print(f"ok   {name}")
    # The real tree must pass too.
    real = subprocess.run([sys.executable, CHECK], capture_output=True, text=True)
    if real.returncode != 0:
        failures += 1
        print("FAIL the checkout itself:\n" + real.stdout)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
