#!/usr/bin/python3
"""Finds where a test program's unity build (root CMakeLists.txt, mireva_unity_build) changes what its files mean.

A batch compiles its files as one translation unit: their anonymous namespaces merge, and what one file declares
for itself is seen by the files after it. Three checks, over a build folder configured with clang (the sanitizer
build's, build-asan, has the commands; it need not be built):
  names  every name that a batched file of a program declares at namespace scope and another batched file of it
         declares too (anonymous namespaces folded into the namespace around them, as a batch folds them), and
         every macro that such a file defines and another spells (a file left out of the batches meets none); it
         parses each batch once, without function bodies (about a minute and a half of processor time for all programs
         and libraries), and
         is a unit test of a clang build (tests/unity_batches/);
  refs   every use in a file (a call, a variable, a type, a macro) that resolves to another entity inside its batch
         than in the file alone: a different overload, another file's helper, a macro;
  whole  refs with all of a program's batched files in a single batch, which any later batching is a part of.
Exit status 1 when it finds any, or when the folder holds no batched program. Needs libclang's Python binding
(Debian: python3-clang-14, which scripts/install-deps.sh --tests installs).
Usage: scripts/check_unity_batches.py BUILD_DIR names|refs|whole [TARGET...]
"""

import collections
import json
import multiprocessing
import os
import re
import shlex
import sys
import tempfile

try:
    import clang.cindex as cindex
except ImportError:
    sys.exit("check_unity_batches.py: needs libclang's Python binding for Debian's /usr/bin/python3 (python3-clang-14;"
             " scripts/install-deps.sh --tests installs it)")

cindex.Config.set_library_file("/usr/lib/llvm-14/lib/libclang.so.1")
Kind = cindex.CursorKind
FILE_LOCAL_LINKAGE = (cindex.LinkageKind.INTERNAL, cindex.LinkageKind.UNIQUE_EXTERNAL)
NAMESPACE_SCOPE_DECLARATIONS = {
    Kind.FUNCTION_DECL, Kind.VAR_DECL, Kind.CLASS_DECL, Kind.STRUCT_DECL, Kind.UNION_DECL, Kind.ENUM_DECL,
    Kind.TYPEDEF_DECL, Kind.TYPE_ALIAS_DECL, Kind.FUNCTION_TEMPLATE, Kind.CLASS_TEMPLATE,
    Kind.TYPE_ALIAS_TEMPLATE_DECL, Kind.NAMESPACE_ALIAS, Kind.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION}


def programs(build_dir):
    """{target: (compile arguments, [batch: [source...]])}"""
    by_target = collections.defaultdict(list)
    for entry in json.load(open(os.path.join(build_dir, "compile_commands.json"))):
        argv = shlex.split(entry["command"])
        match = re.search(r"CMakeFiles/([^/]+)\.dir/", argv[argv.index("-o") + 1])
        if match:
            by_target[match.group(1)].append((entry, argv))
    found = {}
    for target, entries in by_target.items():
        unity = sorted((e for e in entries if "/Unity/unity_" in e[0]["file"]),
                       key=lambda e: int(re.search(r"unity_(\d+)_", e[0]["file"]).group(1)))
        if not unity:
            continue
        batches = [re.findall(r'#include "([^"]+)"', open(e["file"]).read()) for e, _ in unity]
        entry, argv = unity[0]
        found[target] = (compile_arguments(argv, entry["file"]) + ["-I" + entry["directory"]], batches)
    return found


def compile_arguments(argv, source):
    """The batch's command for libclang: without its output, its source, its precompiled header (the header
    itself is still included) and what turns warnings into errors."""
    kept, skip = [], 0
    for i, argument in enumerate(argv[1:], 1):
        if skip:
            skip -= 1
        elif argument in ("-o", "-c"):
            skip = 1
        elif argument == "-Xclang" and argv[i + 1] in ("-include-pch", "-emit-pch"):
            skip = 3 if argv[i + 1] == "-include-pch" else 1
        elif argument != source and not argument.startswith(("-Werror", "-fsanitize", "-shared-libsan")):
            kept.append(argument)
    return kept + ["-Wno-everything", "-ferror-limit=0"]


def parse(path, arguments, text=None, options=0):
    unit = cindex.Index.create().parse(path, args=arguments, unsaved_files=[(path, text)] if text else None,
                                       options=cindex.TranslationUnit.PARSE_DETAILED_PROCESSING_RECORD | options)
    errors = [f"{d.location.file}:{d.location.line}: {d.spelling}" for d in unit.diagnostics if d.severity >= 3]
    return unit, errors


def merged_scope(cursor):
    """The namespace path a batch gives the declaration (anonymous namespaces folded), and whether it is
    file-local."""
    parts, local = [], cursor.linkage in FILE_LOCAL_LINKAGE
    parent = cursor.semantic_parent
    while parent is not None and parent.kind != Kind.TRANSLATION_UNIT:
        if parent.kind == Kind.NAMESPACE and not parent.spelling:
            local = True
        elif parent.kind != Kind.LINKAGE_SPEC:
            parts.append(parent.spelling)
        parent = parent.semantic_parent
    return "::".join(reversed(parts)), local


def declarations(job):
    """What each source of a batch declares at namespace scope for itself, the macros it defines and the words it
    spells. One parse of the batch as the build compiles it, without function bodies (what a declaration at namespace
    scope is does not depend on them): the headers, most of the time, are parsed once a batch, not once a file."""
    batch, arguments = job
    unit, errors = parse(batch_path(), arguments, batch_text(batch), cindex.TranslationUnit.PARSE_SKIP_FUNCTION_BODIES)
    names = {source: [] for source in batch}
    macros = {source: [] for source in batch}

    def walk(cursor):
        for child in cursor.get_children():
            source = child.location.file.name if child.location.file is not None else None
            if source not in names:
                continue
            if child.kind == Kind.MACRO_DEFINITION:
                macros[source].append((child.spelling, child.location.line))
            elif child.kind in (Kind.NAMESPACE, Kind.LINKAGE_SPEC):
                walk(child)
            elif child.kind in NAMESPACE_SCOPE_DECLARATIONS and child.spelling:
                first = child.canonical.location.file
                if first is not None and first.name not in names:
                    continue  # the definition of something a header declares: one entity in every file
                scope, local = merged_scope(child)
                names[source].append((scope, child.spelling, same_thing(child), child.location.line, local))
                if child.kind == Kind.ENUM_DECL and not child.is_scoped_enum():
                    names[source].extend((scope, c.spelling, None, c.location.line, local)
                                         for c in child.get_children())

    walk(unit.cursor)
    return [(source, names[source], macros[source], set(re.findall(r"\b[A-Za-z_]\w*\b", open(source).read())))
            for source in batch], errors


def same_thing(cursor):
    """For an alias, what it names: two files may both declare one alias of one thing."""
    if cursor.kind in (Kind.TYPEDEF_DECL, Kind.TYPE_ALIAS_DECL):
        return "type " + cursor.underlying_typedef_type.get_canonical().spelling
    if cursor.kind == Kind.NAMESPACE_ALIAS:
        named = [c.referenced for c in cursor.get_children() if c.referenced is not None]
        return "namespace " + (named[-1].get_usr() if named else "")
    return None


def identity(target):
    """The entity a use resolves to, the same for each of its declarations: a type for an alias, else its USR,
    and for a file-local entity (whose USR does not tell two files apart) the file that defines it."""
    if target.kind in (Kind.TYPEDEF_DECL, Kind.TYPE_ALIAS_DECL):
        return "type " + target.underlying_typedef_type.get_canonical().spelling, ""
    usr = target.get_usr() or target.spelling
    if "@aN" in usr or target.linkage in FILE_LOCAL_LINKAGE:
        definition = target.get_definition() or target
        return usr, definition.location.file.name if definition.location.file else ""
    return usr, ""


def uses(unit, files):
    """{(file, line, column, spelling): the entity it resolves to} for the uses inside `files`."""
    found = {}

    def walk(cursor):
        for child in cursor.get_children():
            if child.location.file is None or child.location.file.name not in files:
                continue
            if child.kind == Kind.MACRO_INSTANTIATION or not child.kind.is_declaration():
                target = child.referenced
                if target is not None and target != child:
                    location = child.location
                    found[(location.file.name, location.line, location.column, child.spelling)] = identity(target)
            walk(child)

    walk(unit.cursor)
    return found


def uses_alone(job):
    source, arguments = job
    unit, errors = parse(source, arguments)
    return source, uses(unit, {source}), errors


def batch_path():
    """Where a batch parsed from memory says it lies (nothing is written there)."""
    return os.path.join(tempfile.gettempdir(), f"check_unity_batch_{os.getpid()}.cpp")


def batch_text(batch):
    return "".join(f'#include "{source}"\n' for source in batch)


def uses_batched(job):
    batch, arguments = job
    unit, errors = parse(batch_path(), arguments, batch_text(batch))
    return batch, uses(unit, set(batch)), errors


def shown(entity):
    if entity is None:
        return "nothing"
    usr, file = entity
    return re.sub(r"#.*", "", usr) + (f" of {os.path.relpath(file)}" if file else "")


def check_names(target, arguments, batches, pool):
    problems = 0
    results = []
    for found, errors in pool.map(declarations, [(batch, arguments) for batch in batches]):
        for error in errors:
            print(f"{target}: does not compile: {error}")
            problems += 1
        results.extend(found)
    by_name = collections.defaultdict(list)
    for source, names, _, _ in results:
        for scope, name, alias_of, line, local in names:
            by_name[(scope, name)].append((source, alias_of, line, local))
    for (scope, name), places in sorted(by_name.items()):
        same_alias = len({alias_of for _, alias_of, _, _ in places}) == 1 and places[0][1] is not None
        if len({source for source, _, _, _ in places}) > 1 and not same_alias:
            problems += 1
            print(f"{target}: {scope + '::' if scope else ''}{name} declared in " + ", ".join(
                f"{os.path.relpath(source)}:{line}{' (file-local)' if local else ''}"
                for source, _, line, local in places))
    for source, _, macros, _ in results:
        for macro, line in macros:
            spellers = [os.path.relpath(other) for other, _, _, words in results if other != source and macro in words]
            if spellers:
                problems += 1
                print(f"{target}: macro {macro} of {os.path.relpath(source)}:{line} spelled in {', '.join(spellers)}")
    return problems


def check_uses(target, arguments, batches, pool):
    problems = 0
    alone = {source: (found, errors) for source, found, errors in
             pool.map(uses_alone, [(source, arguments) for batch in batches for source in batch])}
    for batch, found, errors in pool.map(uses_batched, [(batch, arguments) for batch in batches]):
        for error in errors + [e for source in batch for e in alone[source][1]]:
            print(f"{target}: does not compile: {error}")
            problems += 1
        expected = {}
        for source in batch:
            expected.update(alone[source][0])
        for key in sorted(set(expected) | set(found)):
            if expected.get(key) != found.get(key):
                problems += 1
                file, line, column, spelling = key
                print(f"{target}: {os.path.relpath(file)}:{line}:{column} {spelling}: alone "
                      f"{shown(expected.get(key))}, batched {shown(found.get(key))}")
    return problems


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in ("names", "refs", "whole"):
        sys.exit(__doc__)
    build_dir, check, *wanted = sys.argv[1:]
    problems = 0
    found_programs = programs(build_dir)
    if not found_programs:
        sys.exit(f"check_unity_batches.py: no program of {build_dir} compiles its files in batches (its compile "
                 "commands name no CMake unity file): nothing to check")
    with multiprocessing.Pool(int(os.environ.get("CHECK_JOBS", os.cpu_count()))) as pool:
        for target, (arguments, batches) in sorted(found_programs.items()):
            if wanted and target not in wanted:
                continue
            if check == "names":
                found = check_names(target, arguments, batches, pool)
            else:
                found = check_uses(target, arguments, batches if check == "refs" else [sum(batches, [])], pool)
            print(f"{target}: {found} found", flush=True)
            problems += found
    print(f"{problems} found in all")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
