#!/usr/bin/env python3
"""Fails when a source file includes a room it may not.

The core is a stack of rooms (folders of src/). A room may include itself and the rooms its row names;
nothing else of src/. The rows are the rule written in ARCHITECTURE.md ("Rooms and the include rule");
change both together. System and library headers (<...>, "mireva_native.h", generated headers) are not
looked at. Usage: check_layering.py [source root], default the repository's src/.
"""

import pathlib
import re
import sys

# The application handle is one header of app/ that every room above the platform may include; it names
# the feature states by forward declaration only.
HANDLE = "app/app.hpp"

BASE = {"kernel", "runtime", "net", "platform"}
CORE = BASE | {"handle", "commands"}

ALLOWED = {
    "kernel": set(),
    "runtime": {"kernel"},
    "net": {"kernel", "runtime"},
    "platform": {"kernel", "runtime"},
    "handle": BASE,
    "commands": BASE | {"handle"},
    "deployments": CORE,
    "account": CORE | {"deployments"},
    "agents": CORE,
    "api": CORE | {"deployments", "account", "agents"},
    # The launch presentation serves both hosted windows and the main window's layouts.
    "launch_presentation": CORE | {"deployments", "account"},
    "fennelwick": CORE | {"deployments", "account", "agents", "api", "launch_presentation"},
    "launcher": CORE | {"deployments", "account", "agents", "api", "launch_presentation"},
    "menu": CORE | {"deployments", "account", "agents", "api", "updater"},
    "updater": CORE | {"deployments", "account", "agents", "api"},
    # Adding, selecting and removing deployments moves the account and refreshes the menu and the launcher.
    "deployment_changes": CORE | {"deployments", "account", "agents", "api", "launch_presentation", "launcher",
                                  "menu"},
    "app": CORE | {"deployments", "account", "agents", "api", "launch_presentation", "fennelwick", "launcher",
                   "menu", "updater", "deployment_changes"},
    # The GTK support library: GLib and GTK only.
    "gtk": set(),
    "host": BASE | {"host", "app", "handle", "gtk"},
    "main": {"host"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of_path(relative):
    text = relative.as_posix()
    if text == HANDLE:
        return "handle"
    if text == "main.cpp":
        return "main"
    return relative.parts[0] if len(relative.parts) > 1 else None


def room_of_include(target):
    if target == HANDLE:
        return "handle"
    head = target.split("/", 1)[0]
    return head if "/" in target and head in ALLOWED else None


def check(root):
    problems = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".h"}:
            continue
        relative = path.relative_to(root)
        room = room_of_path(relative)
        if room is None or room not in ALLOWED:
            problems.append(f"{relative}: lies in no room of the include rule")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            other = room_of_include(target)
            if other is None or other == room:
                continue
            if other not in ALLOWED[room]:
                problems.append(f"{relative}: room {room} may not include {target} (room {other})")
    return problems


def main():
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src"
    problems = check(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"layering: {len(problems)} include(s) break the rule in ARCHITECTURE.md", file=sys.stderr)
        return 1
    print("layering: every include follows the rule")
    return 0


if __name__ == "__main__":
    sys.exit(main())
