#!/usr/bin/env python3
"""Copies the checked folders (src/, MirevaNotch/) and plants one include at a time; the layering check must
refuse every upward one, naming the file and the room, and accept the same-room and downward ones."""

import pathlib
import shutil
import subprocess
import sys
import tempfile

repo = pathlib.Path(sys.argv[1])
check = repo / "scripts" / "check_layering.py"

# (file that gets the include, the include, whether the check must refuse it)
CASES = [
    ("src/kernel/text.cpp", "runtime/runtime.hpp", True),
    ("src/commands/dispatch.cpp", "account/auth_service.hpp", True),
    ("src/account/sign_in.cpp", "app/session_change.hpp", True),
    ("src/account/sign_in.cpp", "launcher/launcher_window.hpp", True),
    ("src/launcher/native_launcher.cpp", "menu/app_menu.hpp", True),
    ("src/platform/host.hpp", "handle/app.hpp", True),
    ("src/app/setup.cpp", "host/gtk_host.hpp", True),
    # The host serves the core: only the process above both puts them together.
    ("src/host/gtk_host.cpp", "app/setup.hpp", True),
    ("src/host/webview.cpp", "handle/app.hpp", True),
    ("src/app/process/application_main.cpp", "host/gtk_host.hpp", False),
    ("src/main.cpp", "host/gtk_host.hpp", True),
    # The native layer's C header is for the rooms that call the native layer, not for the account or the kernel.
    ("src/account/sign_in.cpp", "mireva_native.h", True),
    ("src/kernel/text.cpp", "mireva_native.h", True),
    ("MirevaNotch/core/notch/notch_records.cpp", "mireva_native.h", True),
    ("src/launcher/native_launcher.cpp", "mireva_native.h", False),
    ("src/launcher/native_launcher.cpp", "account/auth_service.hpp", False),
    ("src/api/api_proxy.cpp", "handle/app.hpp", False),
    ("src/kernel/text.cpp", "kernel/json.hpp", False),
    # The native layer is checked too: its logic reaches neither its GTK side nor the core above the kernel.
    ("MirevaNotch/core/notch/notch_records.cpp", "notch/notch_panel_gtk.hpp", True),
    ("MirevaNotch/core/notch/notch_records.cpp", "account/auth_service.hpp", True),
]

failures = []
with tempfile.TemporaryDirectory() as scratch:
    for target, include, must_refuse in CASES:
        root = pathlib.Path(scratch) / "repository"
        if root.exists():
            shutil.rmtree(root)
        for folder in ("src", "MirevaNotch"):
            shutil.copytree(repo / folder, root / folder)
        planted = root / target
        planted.write_text(f'#include "{include}"\n' + planted.read_text(encoding="utf-8"), encoding="utf-8")
        run = subprocess.run([sys.executable, str(check), str(root)], capture_output=True, text=True)
        refused = run.returncode != 0
        if refused != must_refuse:
            failures.append(f"{target} + {include}: {'refused' if refused else 'accepted'}\n{run.stderr}")
        elif must_refuse and f"{target}: room" not in run.stderr:
            failures.append(f"{target} + {include}: the refusal does not name the file\n{run.stderr}")

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
