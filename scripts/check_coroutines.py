#!/usr/bin/env python3
"""Fails when a coroutine uses one of the two forms GCC 12 compiles wrongly inside coroutines.

ARCHITECTURE.md ("GCC 12 miscompiles two things inside coroutines") names them: a structured binding
(`auto [a, b] = ...`), and an awaitable made in the `co_await` expression itself whose result is used
(`auto x = co_await f(...)`, `g(co_await f())`, `co_return co_await f()`). The code binds the awaitable to a
named local first (`auto step = f(...); auto x = co_await std::move(step);`). A `co_await` that stands alone as
a statement (its result unused) and `co_await asio::this_coro::executor` are fine.

Comments and literals are blanked first; a function or lambda body is a brace block whose head ends in a
parameter list (and what may follow it: qualifiers, a trailing return type); the innermost such body around a
co_await, co_return or co_yield is a coroutine. Lambdas inside a coroutine that are not coroutines themselves
are not looked into. Usage: check_coroutines.py [repository], default this script's repository.
"""

import re
import sys

import source_check
from source_check import blank, blocks, line_of

CHECKED = ("src", "MirevaNotch/core", "MirevaNotch/src")
COROUTINE_KEYWORD = re.compile(r"\bco_(await|return|yield)\b")
STRUCTURED_BINDING = re.compile(r"\bauto\s*(?:&{1,2}\s*)?\[")
# A co_await whose operand is a named local (moved or not) or the executor query.
NAMED_OPERAND = re.compile(r"co_await\s+(?:std::move\(\s*\w+\s*\)|\w+\s*[;)]|asio::this_coro::\w+)")


def check_file(path, relative):
    code = blank(path.read_text(encoding="utf-8", errors="replace"))
    bodies = [(opened, closed) for opened, closed, is_body in blocks(code) if is_body]

    def innermost_body(position):
        inside = [(o, c) for o, c in bodies if o < position < c]
        return max(inside, default=None)

    coroutines = {innermost_body(m.start()) for m in COROUTINE_KEYWORD.finditer(code)} - {None}
    problems = []
    for opened, closed in sorted(coroutines):
        # The body's own text: nested function bodies that are not coroutines are cut out.
        own = list(code[opened:closed])
        for o, c in bodies:
            if opened < o and c < closed and (o, c) not in coroutines and innermost_body(o) == (opened, closed):
                own[o - opened:c - opened] = [" "] * (c - o)
        for o, c in coroutines:
            if opened < o and c < closed:
                own[o - opened:c - opened] = [" "] * (c - o)
        own = "".join(own)
        for match in STRUCTURED_BINDING.finditer(own):
            problems.append(f"{relative}:{line_of(code, opened + match.start())}: a structured binding in a "
                            "coroutine (GCC 12 miscompiles it): bind the members by name")
        for match in re.finditer(r"\bco_await\b", own):
            if NAMED_OPERAND.match(own, match.start()):
                continue
            before = own[: match.start()].rstrip()
            if not before or before[-1] in ";{}" or re.search(r"(?:\)|\belse)$", before):
                continue  # a statement of its own: its result is not used
            problems.append(f"{relative}:{line_of(code, opened + match.start())}: co_await on an awaitable made "
                            "in the same expression, whose result is used (GCC 12 miscompiles it): bind the "
                            "awaitable to a named local and co_await std::move(it)")
    return problems


def check(repository):
    return source_check.check_sources(repository, CHECKED, check_file)


def main():
    return source_check.run(
        check, "coroutines: no coroutine uses a form GCC 12 miscompiles",
        lambda count: f"coroutines: {count} use(s) of a form GCC 12 miscompiles (see ARCHITECTURE.md)")

if __name__ == "__main__":
    sys.exit(main())
