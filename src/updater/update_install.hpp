#pragma once
// Replacing the installed application folder with a verified staged one: a private copy beside the
// installed folder, an atomic exchange of the two, a check of what now sits at the installed path, and
// the exchange undone when that check fails.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kernel/result.hpp"

namespace mireva {

inline constexpr const char* kCouldNotInstall = "Could not install the update.";

struct InstallRequest {
    std::filesystem::path bundle;  // the installed folder, replaced in place
    std::filesystem::path staged;  // the verified staged folder (left untouched)
    std::string update_host;       // named in the text shown when the folder cannot be written
    // Checks a folder (the copy before the exchange, the installed path after it).
    std::function<Result<void>(const std::filesystem::path&)> verify;
};

// On success the installed path holds the new version and the copy of the old one is removed. The copy
// beside the installed folder is on disk (every file and folder synced) before the two are exchanged, and
// the exchange is on disk (their folder synced) before the old copy goes: whatever moment the process or
// the machine stops at, the installed path holds a whole copy, old or new.
Result<void> install_staged_bundle(const InstallRequest& request);

// How a file's bytes were copied: a clone sharing its blocks (FICLONE), the kernel's copy_file_range, or
// read and write.
enum class FileCopy { clone, kernel_range, bytes };

// Copies the whole of `in` into `out` (both just opened, `out` empty): the first way from `first` on that
// these files allow, falling back to the next. nullopt (errno set) when the copy fails.
std::optional<FileCopy> copy_file_contents(int in, int out, FileCopy first = FileCopy::clone);

// Starts `shell` (/bin/sh) to wait for `pid` to end and then run `executable`; it inherits no descriptor but
// standard input, output and error, which go to /dev/null.
Result<void> spawn_relaunch(int pid, const std::filesystem::path& executable,
                            const std::filesystem::path& shell = "/bin/sh");

}  // namespace mireva
