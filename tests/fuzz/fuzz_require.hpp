#pragma once
// What a fuzz target asserts: a broken rule says where it is written and aborts, which libFuzzer reports with
// the input that broke it.

#include <cstdio>
#include <cstdlib>

namespace mireva::fuzz {

inline void require(bool condition, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "fuzz: the rule at %s:%d broke\n", file, line);
    std::abort();
}

}  // namespace mireva::fuzz
