#!/usr/bin/python3
"""Plants test programs of a few files each in a build folder of its own (compile commands and batches as CMake
writes them): the unity batch check (names) must refuse two files of one program that declare a file-local name
alike, in one batch or in two, a macro of one file that another spells, a using-directive at namespace scope, a
using-declaration there that meets another file's name, and a file's own function or using-declaration named like a
function of a header that another file calls, naming the files; and accept what a batch leaves as each file means
it. The check over the real programs is the test unity_batch_names."""

import json
import pathlib
import subprocess
import sys
import tempfile

repo = pathlib.Path(sys.argv[1])
check = repo / "scripts" / "check_unity_batches.py"

# The fault batching once hid: a file's helper taking a string, another file's taking a bool of the same name. In
# a batch the first file's call with a string literal takes the bool one (a pointer converts to bool first).
STRING_HELPER = ("#include <string>\n"
                 "namespace {\nint described(const std::string& text) { return int(text.size()); }\n}\n"
                 'int first_use() { return described("text"); }\n')
BOOL_HELPER = ("namespace {\nint described(bool flag) { return flag ? 1 : 0; }\n}\n"
               "int second_use() { return described(true); }\n")
STATIC_HELPER = "static int described(bool flag) { return flag ? 1 : 0; }\nint second_use() { return described(true); }\n"
FIXTURE = "namespace {{\nstruct Fixture {{ int {0}; }};\n}}\nint {0}_use() {{ return Fixture{{1}}.{0}; }}\n"
HEADER = "int shared_helper();\n"
# Each of the next forms made a batched call return 100 where the file alone returned 4: a later file's call
# scaled(1) meets a scaled(int) that the earlier file brings in, which beats the later file's own scaled(long).
WIDE = "namespace planted_wide {\ninline int scaled(int) { return 100; }\n}\n"
TOOLS = "namespace planted_tools {\ninline int scaled(int) { return 100; }\n}\n"
OWN_SCALED = "namespace {\nint scaled(long) { return 4; }\n}\nint second_use() { return scaled(1); }\n"
SCALING = {"scaling.hpp": "int scaled(long value);\n",
           "b.cpp": '#include "scaling.hpp"\nint second_use() { return scaled(1); }\n',
           "c.cpp": '#include "scaling.hpp"\nint scaled(long) { return 4; }\n'}

# name: ({program: [batch: [file...]]}, {file: text}, whether the check must refuse, what it must name)
CASES = {
    "one helper's name in two files of a batch": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"]]}, {"a.cpp": STRING_HELPER, "b.cpp": BOOL_HELPER},
        True, ["described", "a.cpp", "b.cpp"]),
    "one helper's name in two batches of a program, one of them static": (
        {"mireva_planted_tests": [["a.cpp"], ["b.cpp"]]}, {"a.cpp": STRING_HELPER, "b.cpp": STATIC_HELPER},
        True, ["described", "a.cpp", "b.cpp"]),
    "a macro of one file spelled in another": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"]]},
        {"a.cpp": "#define PLANTED_LIMIT 3\nint first_use() { return PLANTED_LIMIT; }\n",
         "b.cpp": "int second_use() { return 2; }  // not PLANTED_LIMIT\n"},
        True, ["PLANTED_LIMIT", "a.cpp", "b.cpp"]),
    "one type's name in two files of two batches": (
        {"mireva_planted_tests": [["a.cpp"], ["b.cpp"]]},
        {"a.cpp": FIXTURE.format("first"), "b.cpp": FIXTURE.format("second")}, True, ["Fixture", "a.cpp", "b.cpp"]),
    "one type's name in two files, in namespaces of their own": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"]]},
        {"a.cpp": FIXTURE.format("first"), "b.cpp": "namespace planted {\n" + FIXTURE.format("second") + "}\n"},
        False, []),
    "helpers named apart": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"]]},
        {"a.cpp": STRING_HELPER, "b.cpp": BOOL_HELPER.replace("described", "flag_described")}, False, []),
    "one alias of one type in two files": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"]]},
        {"a.cpp": "#include <string>\nusing Text = std::string;\nText first_use() { return {}; }\n",
         "b.cpp": "#include <string>\nusing Text = std::string;\nText second_use() { return {}; }\n"}, False, []),
    "an alias of a type in one file, a using-declaration of one of the same type in another": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"]]},
        {"text.hpp": "#pragma once\n#include <string>\nnamespace planted_text {\nusing Text = std::string;\n}\n",
         "a.cpp": '#include <string>\nusing Text = std::string;\nText first_use() { return {}; }\n',
         "b.cpp": '#include "text.hpp"\nusing planted_text::Text;\nText second_use() { return {}; }\n'}, False, []),
    "a header's function defined in one file, called in another": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"]]},
        {"planted.hpp": HEADER, "a.cpp": '#include "planted.hpp"\nint shared_helper() { return 1; }\n',
         "b.cpp": '#include "planted.hpp"\nint second_use() { return shared_helper(); }\n'}, False, []),
    "a using-directive at file scope": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"]]},
        {"a.cpp": WIDE + "using namespace planted_wide;\nint first_use() { return scaled(1); }\n", "b.cpp": OWN_SCALED},
        True, ["using namespace planted_wide", "a.cpp"]),
    "a using-directive in a namespace that a later file opens again": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"]]},
        {"a.cpp": WIDE + "namespace planted {\nusing namespace ::planted_wide;\n}\n",
         "b.cpp": "namespace {\nint scaled(long) { return 4; }\n}\n"
                  "namespace planted {\nint second_use() { return scaled(1); }\n}\n"},
        True, ["using namespace planted_wide", "a.cpp"]),
    "a using-declaration at file scope and another file's helper of that name": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"]]},
        {"a.cpp": TOOLS + "using planted_tools::scaled;\nint first_use() { return scaled(1); }\n", "b.cpp": OWN_SCALED},
        True, ["scaled", "a.cpp", "b.cpp"]),
    "a using-declaration at file scope named like a header's function that a later file calls": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"], ["c.cpp"]]},
        {"a.cpp": TOOLS + "using planted_tools::scaled;\nint first_use() { return scaled(1); }\n", **SCALING},
        True, ["scaled", "a.cpp", "scaling.hpp", "b.cpp"]),
    "a file's own helper named like a header's function that a later file calls": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"], ["c.cpp"]]},
        {"a.cpp": "namespace {\nint scaled(int) { return 100; }\n}\nint first_use() { return scaled(1); }\n",
         **SCALING},
        True, ["scaled", "a.cpp", "scaling.hpp", "b.cpp"]),
    "using-directives inside functions, and of the standard's literals": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"]]},
        {"a.cpp": "#include <chrono>\n" + WIDE + "using namespace std::chrono_literals;\n"
                  "int first_use() {\nusing namespace planted_wide;\nreturn scaled(1) + int((1s).count());\n}\n",
         "b.cpp": OWN_SCALED}, False, []),
    "one using-declaration of one function in two files": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"]]},
        {"tools.hpp": "#pragma once\n" + TOOLS,
         "a.cpp": '#include "tools.hpp"\nusing planted_tools::scaled;\nint first_use() { return scaled(1); }\n',
         "b.cpp": '#include "tools.hpp"\nusing planted_tools::scaled;\nint second_use() { return scaled(2); }\n'},
        False, []),
    "a helper named like a standard function of a namespace its callers are not in": (
        {"mireva_planted_tests": [["a.cpp", "b.cpp"]]},
        {"a.cpp": "namespace planted {\nnamespace {\nint find(int value) { return value; }\n}\n"
                  "int first_use() { return find(1); }\n}\n",
         "b.cpp": "#include <algorithm>\n#include <vector>\n"
                  "bool second_use(const std::vector<int>& v) {\n"
                  "    return std::find(v.begin(), v.end(), 1) != v.end();\n}\n"},
        False, []),
    "one helper's name in two programs": (
        {"mireva_planted_tests": [["a.cpp"]], "mireva_other_tests": [["b.cpp"]]},
        {"a.cpp": STRING_HELPER, "b.cpp": BOOL_HELPER}, False, []),
}


def plant(root, programs, files):
    """Writes the sources, each program's batches and the compile commands of a clang build folder."""
    sources = root / "tests" / "planted"
    build = root / "build"
    sources.mkdir(parents=True)
    for name, text in files.items():
        (sources / name).write_text(text, encoding="utf-8")
    commands = []
    for program, batches in programs.items():
        for index, batch in enumerate(batches):
            unity = build / "tests" / "planted" / "CMakeFiles" / f"{program}.dir" / "Unity" / f"unity_{index}_cxx.cxx"
            unity.parent.mkdir(parents=True, exist_ok=True)
            unity.write_text("/* generated by CMake */\n\n" +
                             "".join(f'#include "{sources / name}"\n\n' for name in batch), encoding="utf-8")
            output = unity.relative_to(build).as_posix() + ".o"
            commands.append({"directory": str(build), "file": str(unity),
                             "command": f"/usr/bin/clang++-14 -I{sources} -Wall -Werror -std=c++20 -o {output} "
                                        f"-c {unity}"})
    (build / "compile_commands.json").write_text(json.dumps(commands), encoding="utf-8")
    return build


failures = []
with tempfile.TemporaryDirectory() as scratch:
    for number, (name, (programs, files, must_refuse, named)) in enumerate(CASES.items()):
        build = plant(pathlib.Path(scratch) / str(number), programs, files)
        run = subprocess.run([sys.executable, str(check), str(build), "names"], capture_output=True, text=True,
                             env={"CHECK_JOBS": "1", "PATH": "/usr/bin:/bin"})
        refused = run.returncode != 0
        said = run.stdout + run.stderr
        if refused != must_refuse:
            failures.append(f"{name}: {'refused' if refused else 'accepted'}:\n{said}")
        elif [word for word in named if word not in said]:
            failures.append(f"{name}: the refusal does not name {', '.join(named)}:\n{said}")

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
