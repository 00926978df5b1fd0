#pragma once
// Which window may send which command. The host checks every page command (and every event subscription)
// here before the dispatcher sees it. The list is resolved at build time from config/capabilities and the
// command permissions (tools/asset_pack); it admits local pages only: the application origin
// (mireva-app://localhost) and the pages of the private scheme fennelwick.

#include <optional>
#include <span>
#include <string_view>

#include "kernel/result.hpp"

namespace mireva {

// One admission of one command: from local pages, in windows whose label matches one of the patterns.
struct AccessEntry {
    std::string_view capability;
    std::span<const std::string_view> windows;  // label patterns; '*' stands for any run of characters
};

struct AccessListKey {
    // The command name for the application's commands; "plugin:event|listen" and "plugin:event|unlisten"
    // for event subscriptions.
    std::string_view key;
    std::span<const AccessEntry> entries;
};

struct AccessList {
    std::span<const AccessListKey> allowed;  // sorted by key, byte order
    std::span<const AccessListKey> denied;   // sorted by key; empty in this configuration
};

// The list resolved from config/ (generated code).
const AccessList& resolved_access_list();

inline constexpr std::string_view kEventListenKey = "plugin:event|listen";
inline constexpr std::string_view kEventUnlistenKey = "plugin:event|unlisten";

// '*' matches any run of characters (none included); every other character matches itself.
bool window_label_matches(std::string_view pattern, std::string_view label);

// The application origin (scheme mireva-app, host localhost) or the private scheme fennelwick. A URL that
// does not parse is not local.
bool is_local_page_url(std::string_view url);

// Admits the command when an allowed entry under `key` matches the calling window's label and page, and
// no denied entry does; otherwise "Command " + key + " not allowed by ACL". A caller without a committed
// URL is admitted nowhere. Keys the list does not hold (every other "plugin:…" command) are refused.
Result<void> check_command_access(std::string_view key, std::string_view window_label,
                                  std::optional<std::string_view> committed_url);
Result<void> check_command_access(const AccessList& list, std::string_view key, std::string_view window_label,
                                  std::optional<std::string_view> committed_url);

}  // namespace mireva
