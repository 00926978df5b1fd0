#pragma once
// The pages' way to the service's API and to the system browser: cloud_request, cloud_asset and
// open_external, for the main shell and agent windows. The dispatcher has read their arguments and run
// require_shell_or_agent_window (with the epoch test for the first two) before a body starts.

#include <cstddef>

#include <cstdint>
#include <string>
#include <vector>

#include "api/api_request.hpp"
#include "api/external_links.hpp"
#include "commands/dispatch.hpp"

namespace mireva {

// A chat file is at most 30 MiB (inclusive).
inline constexpr std::size_t kAssetCap = 31'457'280;

inline constexpr const char* kNotDesktopRouteText = "This operation is not available to the desktop shell.";
inline constexpr const char* kAssetNotAllowedText = "This desktop asset is not allowed.";
inline constexpr const char* kFileNotAvailableText = "The file is not available to this account.";
inline constexpr const char* kDownloadSetupFailedText = "Could not initialize file download";
inline constexpr const char* kDownloadUnreachableText = "Could not download the file";
inline constexpr const char* kDownloadRefusedText = "File download failed or exceeds the desktop size limit.";
inline constexpr const char* kFileTooLargeText = "File exceeds the desktop size limit.";
inline constexpr const char* kDownloadInterruptedText = "File download interrupted";
inline constexpr const char* kAssetAccountChangedText = "The account or workspace changed.";
inline constexpr const char* kOpenLinkFailedText = "Could not open the link";

struct CloudRequestArgs {
    ApiRequest request;
    std::uint64_t session_epoch = 0;
    void read(CommandArgs& in) {
        read_arg(in, "request", request);
        in.read("sessionEpoch", session_epoch);
    }
};

struct CloudAssetArgs {
    std::string path;
    std::uint64_t session_epoch = 0;
    void read(CommandArgs& in) {
        in.read("path", path);
        in.read("sessionEpoch", session_epoch);
    }
};

struct ExternalUrlArgs {
    std::string url;
    void read(CommandArgs& in) { in.read("url", url); }
};

// `request`, `sessionEpoch`: a request on the desktop route list through the proxy; answers
// {status, body, content_type}. When the epoch has moved by the end, whatever the answer, the
// session-change follow-ups run for `sessionEpoch` (not waited for).
rt::Task<CommandAnswer> cloud_request(App& app, CommandContext<CloudRequestArgs> context);

// `path` (a chat file's download or preview path), `sessionEpoch`: asks the API for the file's storage URL,
// checks it, downloads the file without any credential of ours and answers {data (standard Base64),
// content_type}. Runs no follow-ups.
rt::Task<CommandAnswer> cloud_asset(App& app, CommandContext<CloudAssetArgs> context);

// `url`: opens an http or https link in the user's browser, in the form URL parsing wrote it. Main thread.
CommandAnswer open_external(App& app, const CommandContext<ExternalUrlArgs>& context);

// The API commands, for the application's table.
std::vector<CommandSpec> api_commands();

}  // namespace mireva
