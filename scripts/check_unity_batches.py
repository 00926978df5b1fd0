#!/usr/bin/python3
"""Finds where a test program's unity build (root CMakeLists.txt, mireva_unity_build) changes what its files mean.

A batch compiles its files as one translation unit: their anonymous namespaces merge, and what one file declares
for itself is seen by the files after it. Three checks, over a build folder configured with clang (the sanitizer
build's, build-asan, has the commands; it need not be built):
  names  every name that a batched file of a program declares at namespace scope (a using-declaration too) and
         another batched file of it declares too (anonymous namespaces folded into the namespace around them, as a
         batch folds them); every using-directive at namespace scope in such a file (but of the standard's literals),
         which the files after it in a batch meet wherever they open that namespace; every function such a file
         declares for itself, and every using-declaration, named like a function of a header that another file
         spells; and every macro that such a file defines and another spells (a file left out of the batches meets
         none of these). None of it depends on where a file falls in the batches, which change as files come and go
         (and which scripts/fuzz.sh deals out otherwise). It parses each batch once, without function bodies (about
         a minute and a half of processor time for all programs and libraries), and is a unit test of a clang build
         (tests/unity_batches/);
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
# Two queries the binding leaves out.
cindex.conf.lib.clang_Location_isInSystemHeader.argtypes = [cindex.SourceLocation]
cindex.conf.lib.clang_Cursor_isInlineNamespace.argtypes = [cindex.Cursor]
Kind = cindex.CursorKind
FILE_LOCAL_LINKAGE = (cindex.LinkageKind.INTERNAL, cindex.LinkageKind.UNIQUE_EXTERNAL)
NAMESPACE_SCOPE_DECLARATIONS = {
    Kind.FUNCTION_DECL, Kind.VAR_DECL, Kind.CLASS_DECL, Kind.STRUCT_DECL, Kind.UNION_DECL, Kind.ENUM_DECL,
    Kind.TYPEDEF_DECL, Kind.TYPE_ALIAS_DECL, Kind.FUNCTION_TEMPLATE, Kind.CLASS_TEMPLATE,
    Kind.TYPE_ALIAS_TEMPLATE_DECL, Kind.NAMESPACE_ALIAS, Kind.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION}
FUNCTIONS = (Kind.FUNCTION_DECL, Kind.FUNCTION_TEMPLATE)
# The standard's literal suffixes (std::literals and the namespaces in it): no program may declare a suffix without
# an underscore, so a using-directive of them changes no other file's lookup.
LITERALS = re.compile(r"c:@N@std@N@literals(@N@\w+_literals)?$")
# A declaration at namespace scope of a batched file: what it names (`same`: two files may both declare one alias,
# or one using-declaration, of one thing), whether it is file-local, and for a function or a using-declaration
# (`kind`) the entities it stands for (`entities`).
Declared = collections.namedtuple("Declared", "scope name same line local kind entities")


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
    """What each source of a batch declares at namespace scope for itself, the using-directives it puts there, the
    macros it defines and the words it spells, and the functions the batch's headers declare at namespace scope. One
    parse of the batch as the build compiles it, without function bodies (what a declaration at namespace scope is
    does not depend on them): the headers, most of the time, are parsed once a batch, not once a file."""
    batch, arguments = job
    unit, errors = parse(batch_path(), arguments, batch_text(batch), cindex.TranslationUnit.PARSE_SKIP_FUNCTION_BODIES)
    names = {source: [] for source in batch}
    directives = {source: [] for source in batch}
    macros = {source: [] for source in batch}
    header_functions = collections.defaultdict(dict)

    def walk(cursor, path=()):
        for child in cursor.get_children():
            where = child.location.file
            if where is None:
                continue
            source = where.name
            if source not in names:
                if child.kind == Kind.LINKAGE_SPEC:
                    walk(child, path)
                elif child.kind == Kind.NAMESPACE:
                    # A member of an anonymous or inline namespace is found as one of the namespace around it.
                    inline = not child.spelling or cindex.conf.lib.clang_Cursor_isInlineNamespace(child)
                    walk(child, path if inline else path + (child.spelling,))
                elif child.kind in FUNCTIONS and child.spelling:
                    system = bool(cindex.conf.lib.clang_Location_isInSystemHeader(child.location))
                    header_functions[child.spelling].setdefault(
                        child.get_usr(), ("::".join(path), system, f"{source}:{child.location.line}"))
                continue
            if child.kind == Kind.MACRO_DEFINITION:
                macros[source].append((child.spelling, child.location.line))
            elif child.kind in (Kind.NAMESPACE, Kind.LINKAGE_SPEC):
                walk(child)
            elif child.kind == Kind.USING_DIRECTIVE:
                named = [c.referenced for c in child.get_children() if c.kind == Kind.NAMESPACE_REF]
                if named and not LITERALS.match(named[-1].get_usr()):
                    directives[source].append(("::".join(c.spelling for c in child.get_children()),
                                               child.location.line))
            elif child.kind == Kind.USING_DECLARATION and child.spelling:
                scope, local = merged_scope(child)
                entities = used_entities(child)
                names[source].append(Declared(scope, child.spelling, used_thing(child, entities), child.location.line,
                                              local, "using-declaration", {e.get_usr() for e in entities}))
            elif child.kind in NAMESPACE_SCOPE_DECLARATIONS and child.spelling:
                first = child.canonical.location.file
                if first is not None and first.name not in names:
                    continue  # the definition of something a header declares: one entity in every file
                scope, local = merged_scope(child)
                function = child.kind in FUNCTIONS
                names[source].append(Declared(scope, child.spelling, same_thing(child), child.location.line, local,
                                              "function" if function else "", {child.get_usr()} if function else None))
                if child.kind == Kind.ENUM_DECL and not child.is_scoped_enum():
                    names[source].extend(Declared(scope, c.spelling, None, c.location.line, local, "", None)
                                         for c in child.get_children())

    walk(unit.cursor)
    return [(source, names[source], directives[source], macros[source],
             set(re.findall(r"\b[A-Za-z_]\w*\b", open(source).read()))) for source in batch], header_functions, errors


def used_entities(cursor):
    """What a using-declaration brings in (every overload of a function)."""
    children = list(cursor.get_children())
    if children and children[-1].kind == Kind.OVERLOADED_DECL_REF:
        count = cindex.conf.lib.clang_getNumOverloadedDecls(children[-1])
        return [cindex.conf.lib.clang_getOverloadedDecl(children[-1], i) for i in range(count)]
    return [c.referenced for c in children[-1:] if c.referenced is not None]


def used_thing(cursor, entities):
    """What a using-declaration names: the type, told as an alias tells it (one file may declare an alias of the type
    another brings in), else the name in the namespace it comes from (the overloads each file has seen may differ)."""
    if len(entities) == 1 and entities[0].kind in (Kind.TYPEDEF_DECL, Kind.TYPE_ALIAS_DECL):
        return same_thing(entities[0])
    if len(entities) == 1 and entities[0].kind in (Kind.CLASS_DECL, Kind.STRUCT_DECL, Kind.UNION_DECL, Kind.ENUM_DECL):
        return "type " + entities[0].type.get_canonical().spelling
    qualifiers = [c.referenced.get_usr() for c in cursor.get_children()
                  if c.kind in (Kind.NAMESPACE_REF, Kind.TYPE_REF) and c.referenced is not None]
    return f"using {qualifiers[-1] if qualifiers else ''}::{cursor.spelling}"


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
    header_functions = collections.defaultdict(dict)
    for found, functions, errors in pool.map(declarations, [(batch, arguments) for batch in batches]):
        for error in errors:
            problems += report(target, f"does not compile: {error}")
        results.extend(found)
        for name, places in functions.items():
            header_functions[name].update(places)
    return problems + sum(report(target, problem) for problem in
                          names_declared_twice(results) + wide_directives(results) +
                          header_namesakes(results, header_functions) + macros_spelled_elsewhere(results))


def report(target, problem):
    print(f"{target}: {problem}")
    return 1


def names_declared_twice(results):
    """A name two files declare in one scope, unless both name one thing."""
    by_name = collections.defaultdict(list)
    for source, names, _, _, _ in results:
        for declared in names:
            by_name[(declared.scope, declared.name)].append((source, declared))
    problems = []
    for (scope, name), places in sorted(by_name.items()):
        same_thing_named = len({d.same for _, d in places}) == 1 and places[0][1].same is not None
        if len({source for source, _ in places}) > 1 and not same_thing_named:
            problems.append(f"{scope + '::' if scope else ''}{name} declared in " + ", ".join(
                f"{os.path.relpath(source)}:{d.line}{described(d)}" for source, d in places))
    return problems


def wide_directives(results):
    """A using-directive at namespace scope: every file after it in its batch looks names up in that namespace too,
    wherever it opens the namespace the directive stands in (or the file scope)."""
    return [f"using namespace {spelled} at namespace scope in {os.path.relpath(source)}:{line} reaches the files "
            "after it in a batch: put it in the functions that use it"
            for source, _, directives, _, _ in results for spelled, line in directives]


def header_namesakes(results, header_functions):
    """A function a file declares for itself, or a using-declaration, named like a function of a header that another
    file spells: a call of that file's, after it in a batch, has one more candidate, which may be the better match.
    A function of a project header counts in any namespace (argument-dependent lookup reaches it from anywhere); one
    of a system header counts only in the namespace of the file's own or around it, where ordinary lookup meets both
    (an unqualified call of a standard function found through its arguments alone is left to the refs mode)."""
    problems = []
    for source, names, _, _, _ in results:
        for declared in names:
            if not declared.kind:
                continue
            headers = sorted(place for usr, (scope, system, place) in header_functions.get(declared.name, {}).items()
                             if usr not in declared.entities and (not system or encloses(scope, declared.scope)))
            callers = [os.path.relpath(other) for other, _, _, _, words in results
                       if other != source and declared.name in words]
            if headers and callers:
                problems.append(f"{declared.name} of {os.path.relpath(source)}:{declared.line}{described(declared)} "
                                f"is named like a function that {os.path.relpath(headers[0])} declares and "
                                f"{', '.join(callers)} spell: in a batch, a call in a file after it may take this one")
    return problems


def macros_spelled_elsewhere(results):
    problems = []
    for source, _, _, macros, _ in results:
        for macro, line in macros:
            spellers = [os.path.relpath(other) for other, _, _, _, words in results
                        if other != source and macro in words]
            if spellers:
                problems.append(f"macro {macro} of {os.path.relpath(source)}:{line} spelled in {', '.join(spellers)}")
    return problems


def encloses(outer, inner):
    return not outer or inner == outer or inner.startswith(outer + "::")


def described(declared):
    kinds = [kind for kind in (declared.kind == "using-declaration" and declared.kind, declared.local and "file-local")
             if kind]
    return f" ({', '.join(kinds)})" if kinds else ""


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
