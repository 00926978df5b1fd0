// mireva_asset_pack --config <config dir> --web-dist <web build output> --out <folder for generated sources>
// Fails the build with one line on stderr; a failed run leaves none of its outputs behind.

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "asset_pack.hpp"

namespace {

int usage() {
    std::fputs("usage: mireva_asset_pack --config DIR [--web-dist DIR] --out DIR\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    namespace pack = mireva::asset_pack;
    std::optional<pack::fs::path> config, web_dist, out;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--config")
            config = argv[i + 1];
        else if (option == "--web-dist")
            web_dist = argv[i + 1];
        else if (option == "--out")
            out = argv[i + 1];
        else
            return usage();
    }
    if (argc % 2 == 0 || !config || !out) return usage();

    std::string error;
    try {
        auto built = pack::build_pack(*config, web_dist);
        if (!built)
            error = built.error();
        else if (auto written = pack::write_generated(*built, *out); !written)
            error = written.error();
        else
            return 0;
    } catch (const std::exception& exception) {
        error = exception.what();
    }
    pack::remove_generated(*out);
    std::fprintf(stderr, "mireva_asset_pack: %s\n", error.c_str());
    return 1;
}
