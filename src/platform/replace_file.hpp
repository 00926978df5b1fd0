#pragma once
// Replacing a small file so that a crash at any moment leaves either the old file or the new one, whole:
// the bytes go to a temporary sibling, which is flushed to disk and then renamed over the file, and the
// folder is flushed so the rename itself survives a power cut.

#include <filesystem>
#include <functional>
#include <string_view>

namespace mireva {

// Writes every byte, retrying after signals. False on the first write error.
bool write_all(int fd, std::string_view bytes);

// Creates missing parent folders. `temporary` is the sibling written first; it is left behind when a step
// fails and truncated by the next attempt. `before_rename` runs once the temporary file is on disk (tests
// end the process there). False on any failure.
bool replace_file(const std::filesystem::path& path, const std::filesystem::path& temporary, std::string_view bytes,
                  const std::function<void()>& before_rename = {});

}  // namespace mireva
