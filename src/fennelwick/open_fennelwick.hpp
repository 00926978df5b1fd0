#pragma once
// Opening a hosted mini-app in a window of its own, the list of those windows, and the account re-check the
// open flow and the guest commands share.

#include <cstdint>
#include <optional>
#include <string>

#include "account/auth_service.hpp"
#include "commands/dispatch.hpp"
#include "fennelwick/fennelwick_host.hpp"

namespace mireva {

inline constexpr const char* kInvalidFennelwickIdText = "Invalid Fennelwick ID";
inline constexpr const char* kReopenAccountChangedText = "Your account or workspace changed. Reopen this Fennelwick.";
inline constexpr const char* kCouldNotShowText = "Could not show Fennelwick";
inline constexpr const char* kCouldNotRestoreText = "Could not restore Fennelwick";
inline constexpr const char* kCouldNotFocusText = "Could not focus Fennelwick";
inline constexpr const char* kManifestLoadContext = "Could not load the Fennelwick manifest";
inline constexpr const char* kInvalidManifestText = "Invalid Fennelwick manifest";
inline constexpr const char* kOriginText = "Could not create the Fennelwick origin";
inline constexpr const char* kCreateWindowText = "Could not create the Fennelwick window";
inline constexpr const char* kCouldNotStartText = "The Fennelwick could not start. Try opening it again.";
inline constexpr const char* kTooSlowText = "The Fennelwick took too long to start. Try opening it again.";

struct OpenFennelwickArgs {
    std::string fennelwick_id;
    std::uint64_t session_epoch = 0;
    std::optional<std::string> title;
    void read(CommandArgs& in) {
        in.read("fennelwickId", fennelwick_id);
        in.read("sessionEpoch", session_epoch);
        in.read("title", title);
    }
};

struct FennelwickEpochArgs {
    std::uint64_t session_epoch = 0;
    void read(CommandArgs& in) { in.read("sessionEpoch", session_epoch); }
};

// The signed-in account's key is still `scope` and the session epoch still `epoch`.
rt::Task<Result<void>> ensure_same_account(AuthService& auth, std::string scope, std::uint64_t epoch);

// Answers null once the guest page reported that it rendered, or focuses the window already open for this
// account, session and mini-app.
rt::Task<CommandAnswer> open_fennelwick(App& app, CommandContext<OpenFennelwickArgs> context);

// [{id, title, resourceId, open}] of this account and session, ordered by label.
rt::Task<CommandAnswer> list_fennelwick_windows(App& app, CommandContext<FennelwickEpochArgs> context);

}  // namespace mireva
