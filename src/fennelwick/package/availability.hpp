#pragma once
// Which Fennelwicks of the catalogue can open on this desktop, and why the others cannot. Each id is one
// manifest request; a command keeps at most four of its checks alive, and one process-wide gate keeps all
// checks of all commands together to four requests in flight.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fennelwick/package/preview_manifest.hpp"
#include "kernel/result.hpp"
#include "runtime/counting_gate.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

inline constexpr const char* kInvalidCatalogText = "Invalid Fennelwick catalog.";
inline constexpr const char* kAvailabilityAccountChangedText = "Your account or workspace changed.";
inline constexpr const char* kChecksFailedText = "Could not check Fennelwick previews.";
inline constexpr const char* kChecksUnavailableText = "Preview checks unavailable.";

inline constexpr std::size_t kMaxCatalogIds = 5'000;
inline constexpr std::size_t kChecksPerCommand = 4;

// The gate every preview check passes, with 4 permits, for the life of the process.
rt::CountingGate& preview_check_gate();

// The gate's permits held by the checks of one run. When the run stops waiting for its checks (one failed,
// the session changed), it abandons them: every permit they still hold goes back to the gate at once, and a
// check that gets its permit only later gives it straight back and sends nothing, so the checks of later
// commands never queue behind requests whose answers nobody reads.
class CheckPermits : public std::enable_shared_from_this<CheckPermits> {
public:
    // A permit taken for one check; it goes back to the gate when the slot goes, unless the run's abandon
    // gave it back already.
    class Slot {
    public:
        Slot(std::shared_ptr<CheckPermits> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
        Slot(Slot&& other) noexcept : owner_(std::move(other.owner_)), id_(other.id_) {}
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() {
            if (owner_) owner_->give_back(id_);
        }

    private:
        std::shared_ptr<CheckPermits> owner_;
        std::uint64_t id_;
    };

    explicit CheckPermits(rt::CountingGate& gate) : gate_(gate) {}

    // Waits for a permit of the gate; none once the run was abandoned (before or during the wait).
    rt::Task<std::optional<Slot>> take();
    void abandon();
    bool abandoned() const;

private:
    void give_back(std::uint64_t id);

    rt::CountingGate& gate_;
    mutable std::mutex mutex_;
    bool abandoned_ = false;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, rt::CountingGate::Permit> held_;
};

// The ids in order with each repeat dropped (exact text: an id in another case is another id).
std::vector<std::string> unique_ids(const std::vector<std::string>& ids);

// One check of an id, taking its permit from the run's permits.
using PreviewCheck =
    std::function<rt::Task<Result<PreviewAvailability>>(std::string id, std::shared_ptr<CheckPermits> permits)>;

// Runs one check per id, each as its own task, never more than `window` alive at once; a new one starts
// as soon as one ends. Answers in the order the checks ended. The first check that fails ends the run
// with its text, and one that throws or is dropped unfinished with kChecksFailedText; the checks still
// running are then abandoned: their permits of `gate` go back at once, and they finish on their own, their
// answers unread.
rt::Task<Result<std::vector<PreviewAvailability>>> run_preview_checks(std::vector<std::string> ids, PreviewCheck check,
                                                                      rt::CountingGate& gate = preview_check_gate(),
                                                                      std::size_t window = kChecksPerCommand);

// One manifest request under a permit of the run's permits. Anything short of a 200 answer with a readable
// manifest is "Could not check preview"; a session that moved meanwhile fails the check, and so does a check
// whose run was abandoned before it had its permit.
rt::Task<Result<PreviewAvailability>> check_preview(App& app, std::string id, std::uint64_t session_epoch,
                                                    std::shared_ptr<CheckPermits> permits);

}  // namespace mireva
