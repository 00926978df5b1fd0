// Makes one dynamic-type report, raised in the header the argument names ("shared_ptr_base" or "elsewhere").

#include <cstdio>
#include <cstring>

#include "bits/shared_ptr_base.h"
#include "elsewhere.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Unrelated object;
    const int result =
        std::strcmp(argv[1], "shared_ptr_base") == 0 ? call_in_shared_ptr_base(&object) : call_elsewhere(&object);
    std::printf("called: %d\n", result);
    return 0;
}
