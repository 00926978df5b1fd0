#pragma once
// Which Fennelwicks of the catalogue can open on this desktop, and why the others cannot. Each id is one
// manifest request; a command keeps at most four of its checks alive, and one process-wide gate keeps all
// checks of all commands together to four requests in flight.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fennelwick/package/counting_gate.hpp"
#include "fennelwick/package/preview_manifest.hpp"
#include "kernel/result.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

inline constexpr const char* kInvalidCatalogText = "Invalid Fennelwick catalog.";
inline constexpr const char* kAccountChangedText = "Your account or workspace changed.";
inline constexpr const char* kChecksFailedText = "Could not check Fennelwick previews.";
inline constexpr const char* kChecksUnavailableText = "Preview checks unavailable.";

inline constexpr std::size_t kMaxCatalogIds = 5'000;
inline constexpr std::size_t kChecksPerCommand = 4;

// The gate every preview check passes, with 4 permits, for the life of the process.
CountingGate& preview_check_gate();

// The ids in order with each repeat dropped (exact text: an id in another case is another id).
std::vector<std::string> unique_ids(const std::vector<std::string>& ids);

using PreviewCheck = std::function<rt::Task<Result<PreviewAvailability>>(std::string id)>;

// Runs one check per id, each as its own task, never more than `window` alive at once; a new one starts
// as soon as one ends. Answers in the order the checks ended. The first check that fails ends the run
// with its text, and one that throws or is dropped unfinished with kChecksFailedText; the checks still
// running are then left to finish on their own, their answers unread.
rt::Task<Result<std::vector<PreviewAvailability>>> run_preview_checks(std::vector<std::string> ids, PreviewCheck check,
                                                                      std::size_t window = kChecksPerCommand);

// One manifest request under a permit of the gate. Anything short of a 200 answer with a readable manifest
// is "Could not check preview"; a session that moved meanwhile fails the check.
rt::Task<Result<PreviewAvailability>> check_preview(App& app, std::string id, std::uint64_t session_epoch);

}  // namespace mireva
