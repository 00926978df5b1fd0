#!/usr/bin/env python3
"""Fails when a source file includes a room it may not.

The C++ code is a stack of rooms. A room is a folder of the repository (or one file); a source file belongs
to the deepest room that holds it, and may include its own room and the rooms its row names, nothing else of
the rooms below. The rows are the rule written in ARCHITECTURE.md ("Rooms and the include rule"); change
both together. An include "a/b.hpp" names the file a/b.hpp below the first include folder that holds it;
one that names no file there (system and library headers, generated headers) is not looked at. The native
layer's C header, "mireva_native.h", is a room of its own: only the rooms that call the native layer include it. Usage: check_layering.py [repository], default this script's repository.
"""

import pathlib
import re
import sys

import source_check

# Where the includes of the checked code are written from: the core's folders, the native core, the native
# GTK side, the native layer's C header.
INCLUDE_FOLDERS = ("src", "MirevaNotch/core", "MirevaNotch/src", "MirevaNotch/include")


def src(*names):
    return {f"src/{name}" for name in names}


# The native layer's C header: the log sink, prompts, the panel, the launch presentation, the login item.
NATIVE = {"MirevaNotch/include"}
BASE = src("kernel", "runtime", "net", "platform")
CORE = BASE | src("handle", "commands")

ALLOWED = {
    "src/kernel": set(),
    "src/runtime": src("kernel"),
    "src/net": src("kernel", "runtime"),
    # The log bridge hands log lines to the native layer's sink.
    "src/platform": src("kernel", "runtime") | NATIVE,
    # The application handle: the host, the run time and the feature states, named by forward declaration.
    "src/handle": BASE,
    "src/commands": BASE | src("handle"),
    "src/deployments": CORE,
    "src/account": CORE | src("deployments"),
    # The agent windows' commands read the signed-in profile.
    "src/agents": CORE | src("deployments", "account"),
    "src/api": CORE | src("deployments", "account", "agents"),
    # The launch presentation serves both hosted windows and the main window's layouts.
    "src/launch_presentation": CORE | src("deployments", "account") | NATIVE,
    "src/fennelwick": CORE | src("deployments", "account", "agents", "api", "launch_presentation"),
    "src/launcher": CORE | src("deployments", "account", "agents", "api", "launch_presentation") | NATIVE,
    "src/menu": CORE | src("deployments", "account", "agents", "api", "updater") | NATIVE,
    "src/updater": CORE | src("deployments", "account", "agents", "api"),
    # Adding, selecting and removing deployments moves the account and refreshes the menu and the launcher.
    "src/deployment_changes": CORE | src("deployments", "account", "agents", "api", "launch_presentation",
                                         "launcher", "menu") | NATIVE,
    "src/app": CORE | src("deployments", "account", "agents", "api", "launch_presentation", "fennelwick",
                          "launcher", "menu", "updater", "deployment_changes") | NATIVE,
    # The GTK support library: GLib and GTK only, shared by the host and the native GTK side.
    "src/gtk": set(),
    "src/host": BASE | src("gtk") | NATIVE,
    # The whole process: the composition root's application over the host; the one room that sees both.
    "src/app/process": CORE | src("deployments", "account", "agents", "api", "launch_presentation", "fennelwick",
                                  "launcher", "menu", "updater", "deployment_changes", "app", "host") | NATIVE,
    "src/main.cpp": src("app/process"),
    # The native layer: its logic without GTK, then the GTK side with the entry points.
    "MirevaNotch/core": src("kernel"),
    "MirevaNotch/src": src("kernel", "gtk") | {"MirevaNotch/core"} | NATIVE,
    "MirevaNotch/include": set(),
}

CHECKED = ("src", "MirevaNotch/core", "MirevaNotch/src", "MirevaNotch/include")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(relative):
    """The deepest room holding this repository-relative path, or None."""
    parts = relative.parts
    for depth in range(len(parts), 0, -1):
        candidate = "/".join(parts[:depth])
        if candidate in ALLOWED:
            return candidate
    return None


def resolve(repository, target):
    for folder in INCLUDE_FOLDERS:
        if (repository / folder / target).is_file():
            return pathlib.PurePosixPath(folder, target)
    return None


def check(repository):
    problems = []
    for top in CHECKED:
        for path in sorted((repository / top).rglob("*")):
            if path.suffix not in {".cpp", ".hpp", ".h", ".c"}:
                continue
            relative = pathlib.PurePosixPath(path.relative_to(repository).as_posix())
            room = room_of(relative)
            if room is None:
                problems.append(f"{relative}: lies in no room of the include rule")
                continue
            for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
                named = resolve(repository, target)
                other = room_of(named) if named else None
                if other is None or other == room:
                    continue
                if other not in ALLOWED[room]:
                    problems.append(f"{relative}: room {room} may not include {target} (room {other})")
    return problems


def main():
    return source_check.run(check, "layering: every include follows the rule",
                            lambda count: f"layering: {count} include(s) break the rule in ARCHITECTURE.md")

if __name__ == "__main__":
    sys.exit(main())
