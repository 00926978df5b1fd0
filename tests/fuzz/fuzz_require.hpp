#pragma once
// What a fuzz target asserts: a broken rule aborts, which libFuzzer reports with the input that broke it.

#include <cstdlib>

namespace mireva::fuzz {

inline void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace mireva::fuzz
