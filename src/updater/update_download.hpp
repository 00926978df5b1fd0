#pragma once
// Fetching the update manifest and the archive it names. Update requests carry no account credentials
// and follow no redirect; the archive is fetched from the URL the manifest reader parsed, never from the
// text again.

#include <cstdint>
#include <filesystem>
#include <string>

#include "kernel/result.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "updater/update_manifest.hpp"

namespace mireva {

inline constexpr const char* kCouldNotCheck = "Could not check for updates.";
inline constexpr const char* kCouldNotDownload = "Could not download the update.";
inline constexpr std::uint64_t kArchiveCap = 536'870'912;

rt::Task<Result<UpdateManifest>> fetch_update_manifest(net::HttpClient& client, std::string update_host);

// Streams the archive to `<staging>/update.tar.gz` as it arrives (it is never held in memory whole), flushed
// to stable storage; refuses an answer that announces or sends more than `cap` bytes. A refused, failed,
// stalled (past the client's whole-request time-out) or cut-short download leaves no file behind.
rt::Task<Result<std::filesystem::path>> download_update_archive(net::HttpClient& client, Url url,
                                                                std::filesystem::path staging,
                                                                std::uint64_t cap = kArchiveCap);

}  // namespace mireva
