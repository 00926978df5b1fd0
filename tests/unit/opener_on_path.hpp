#pragma once
// A test's own xdg-open first on PATH: it records the arguments of every run, so a test sees what was
// handed to the browser (or that nothing was).

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace mireva::test {

// The opener's folder first on PATH. PATH changes here, before the fixture's run time and its threads
// exist, and goes back after they are gone: setenv while another thread reads the environment is a race.
class OpenerOnPath {
protected:
    OpenerOnPath() {
        char pattern[] = "/tmp/mireva-opener-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        opener_root = pattern;
        bin_dir = opener_root / "bin";
        records = opener_root / "records";
        std::filesystem::create_directories(bin_dir);
        std::filesystem::create_directories(records);
        std::ofstream script(bin_dir / "xdg-open");
        // Each run writes its arguments, each followed by a NUL byte, into a file of its own, then moves it
        // into place so the test never reads half a record.
        script << "#!/bin/sh\n"
               << "out=\"" << records.string() << "/$$\"\n"
               << "printf '%s\\0' \"$@\" > \"$out.tmp\" && /bin/mv \"$out.tmp\" \"$out.args\"\n";
        script.close();
        std::filesystem::permissions(bin_dir / "xdg-open", std::filesystem::perms::owner_all);
        if (const char* path = std::getenv("PATH")) saved_path = path;
        ::setenv("PATH", bin_dir.c_str(), 1);
    }

    // The argument lists of the opener's runs so far.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> found;
        for (const auto& entry : std::filesystem::directory_iterator(records)) {
            if (entry.path().extension() != ".args") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            std::vector<std::string> arguments;
            std::string argument;
            while (std::getline(text, argument, '\0')) arguments.push_back(argument);
            found.push_back(arguments);
        }
        return found;
    }

    ~OpenerOnPath() {
        if (saved_path)
            ::setenv("PATH", saved_path->c_str(), 1);
        else
            ::unsetenv("PATH");
        std::error_code ignored;
        std::filesystem::remove_all(opener_root, ignored);
    }

    std::filesystem::path opener_root;
    std::filesystem::path bin_dir;
    std::filesystem::path records;
    std::optional<std::string> saved_path;
};

}  // namespace mireva::test
