/*
 * Keeps one PreviewPackage per mini-app id and serves its manifest, runtime and module on three
 * routes, counting hits per route and id. The manifest handler also keeps a gauge of requests in
 * flight and its peak under the same mutex. A condition variable lets a hold set by
 * hold_manifests_until make concurrent manifest requests wait for one another, so a test can see
 * how many requests a client sends at once. Manifests are built from the package's fields by
 * ready_manifest unless a raw body is scripted. Artifacts return the stored runtime or module text
 * whatever version or key the path names.
 */
#include "testservice/fennelwick_packages.hpp"

#include <thread>

#include "kernel/crypto.hpp"

namespace mireva::testservice {
namespace {

// An id that was never requested answers 0 and is not inserted into the map.
std::size_t count_of(const std::map<std::string, std::size_t>& hits, const std::string& id) {
    auto found = hits.find(id);
    return found == hits.end() ? 0 : found->second;
}

Reply javascript_reply(int status, std::string body, const std::optional<std::string>& content_type) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    // Without a content type, no Content-Type header is sent at all.
    if (content_type) reply.headers.push_back({"Content-Type", *content_type});
    return reply;
}

}  // namespace

FennelwickPackages::FennelwickPackages(HttpsServer& server, std::function<bool(const ServiceRequest&)> authorised)
    : authorised_(std::move(authorised)) {
    server.route("GET", "/api/fennelwicks/:id/preview-manifest",
                 [this](const ServiceRequest& request) { return manifest(request); });
    server.route("GET", "/api/fennelwicks/:id/preview-runtime/:version",
                 [this](const ServiceRequest& request) { return artifact(request, true); });
    server.route("GET", "/api/fennelwicks/:id/preview-artifacts/:key/user.mjs",
                 [this](const ServiceRequest& request) { return artifact(request, false); });
}

void FennelwickPackages::set(const std::string& id, PreviewPackage package) {
    std::lock_guard lock(mutex_);
    packages_[id] = std::move(package);
}

PreviewPackage FennelwickPackages::get(const std::string& id) const {
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for an id that was never set.
    return packages_.at(id);
}

PreviewPackage FennelwickPackages::unbuilt(const std::string& status) {
    PreviewPackage package;
    package.status = status;
    package.edit_manifest = [](nlohmann::ordered_json& manifest) {
        // Nulls the four fields that name a build, leaving fennelwickId and the status word.
        for (const char* key : {"runtimeUrl", "runtimeVersion", "moduleUrl", "buildKey"}) manifest[key] = nullptr;
    };
    return package;
}

void FennelwickPackages::serve_catalogue(const std::vector<std::string>& ids, const PreviewPackage& built) {
    static constexpr const char* kUnbuilt[] = {"building", "awaiting_build", "no_version", "error"};
    // The fifth without a build, so that the first of each kind and the failing one are all near the front.
    constexpr std::size_t kFailingIndex = 9;
    // Even indexes get the built package. Odd indexes cycle through the unbuilt kinds by i / 2 %
    // 4: index 1 gives building, 3 awaiting_build, 5 no_version, 7 error and 11 building again.
    // Index 9 answers 500 instead.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i % 2 == 0) {
            set(ids[i], built);
        } else if (i == kFailingIndex) {
            PreviewPackage failing;
            failing.manifest_status = 500;
            failing.manifest_body = R"({"error":"internal_error"})";
            set(ids[i], failing);
        } else {
            set(ids[i], unbuilt(kUnbuilt[i / 2 % 4]));
        }
    }
}

std::string FennelwickPackages::build_key_of(const std::string& id, const PreviewPackage& package) {
    // A scripted key wins. Otherwise the key is derived from the id alone, so the same id always
    // gets the same key.
    if (!package.build_key.empty()) return package.build_key;
    const auto digest = sha256(id);
    return hex_lower(digest.data(), digest.size());
}

nlohmann::ordered_json FennelwickPackages::ready_manifest(const std::string& id, const PreviewPackage& package) {
    const std::string key = build_key_of(id, package);
    nlohmann::ordered_json manifest;
    manifest["fennelwickId"] = id;
    manifest["status"] = package.status;
    // The URLs are relative paths that lead back to this object's own runtime and artifact routes.
    manifest["runtimeUrl"] = "/api/fennelwicks/" + id + "/preview-runtime/" + package.runtime_version;
    manifest["runtimeVersion"] = package.runtime_version;
    manifest["moduleUrl"] = "/api/fennelwicks/" + id + "/preview-artifacts/" + key + "/user.mjs";
    manifest["buildKey"] = key;
    return manifest;
}

void FennelwickPackages::hold_manifests_until(std::size_t count, std::size_t expected,
                                              std::chrono::milliseconds linger) {
    std::lock_guard lock(mutex_);
    // A count of 0, the default, turns holding off. Arrivals restart from 0, so `expected` counts
    // only requests that arrive after this call.
    hold_count_ = count;
    hold_expected_ = expected;
    hold_arrivals_ = 0;
    hold_linger_ = linger;
}

std::size_t FennelwickPackages::manifest_peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

std::size_t FennelwickPackages::manifest_in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

void FennelwickPackages::reset_gauge() {
    std::lock_guard lock(mutex_);
    // The peak restarts from the current in-flight count, not from zero, so requests still waiting
    // are counted in the new peak.
    peak_ = in_flight_;
}

std::size_t FennelwickPackages::manifest_hits(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return count_of(manifest_hits_, id);
}

std::size_t FennelwickPackages::runtime_hits(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return count_of(runtime_hits_, id);
}

std::size_t FennelwickPackages::module_hits(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return count_of(module_hits_, id);
}

std::size_t FennelwickPackages::artifact_hits() const {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& hit : runtime_hits_) total += hit.second;
    for (const auto& hit : module_hits_) total += hit.second;
    return total;
}

Reply FennelwickPackages::manifest(const ServiceRequest& request) {
    const std::string& id = request.params.at("id");
    std::unique_lock lock(mutex_);
    ++manifest_hits_[id];
    ++in_flight_;
    peak_ = std::max(peak_, in_flight_);
    gauge_changed_.notify_all();
    // The guard lowers the gauge on every return below, including the 401 and 404 ones, and wakes
    // held requests so they re-check their condition.
    struct Leave {
        FennelwickPackages* self;
        ~Leave() {
            --self->in_flight_;
            self->gauge_changed_.notify_all();
        }
    } leave{this};  // runs with the lock held: it is declared after the lock

    if (hold_count_ > 0) {
        ++hold_arrivals_;
        gauge_changed_.notify_all();
        // wait_for releases the mutex while waiting, so later requests can enter and raise the
        // gauge. For example, with count 4 and expected 6, the first four release one another.
        // Once those have left, the last two are released by the sixth arrival even though only
        // two are in flight.
        gauge_changed_.wait_for(lock, std::chrono::minutes(1),
                                [&] { return in_flight_ >= hold_count_ || hold_arrivals_ >= hold_expected_; });
        // The predicate is always false, so this waits the whole linger, without the mutex, while
        // the request still counts as in flight.
        gauge_changed_.wait_for(lock, hold_linger_, [] { return false; });
    }
    // Authorisation is checked after the hold, so a refused request still counts toward the hits
    // and the gauge.
    if (authorised_ && !authorised_(request)) return Reply::json(401, R"({"error":"invalid_token"})");
    auto found = packages_.find(id);
    if (found == packages_.end()) return Reply::json(404, R"({"error":"not_found"})");
    const PreviewPackage& package = found->second;
    Reply reply;
    if (package.manifest_body) {
        // A raw body is sent with manifest_status as it stands; edit_manifest is not applied to
        // it.
        reply = Reply::json(package.manifest_status, *package.manifest_body);
    } else {
        auto body = ready_manifest(id, package);
        if (package.edit_manifest) package.edit_manifest(body);
        reply = Reply::json(package.manifest_status, body.dump());
    }
    // The server holds the reply on this gate before writing its status line.
    reply.hold_before_head = package.manifest_hold;
    const auto delay = package.manifest_delay;
    // The sleep runs without the mutex so other requests and test queries can proceed. The request
    // stays in flight until the guard runs at return.
    if (delay.count() > 0) {
        lock.unlock();
        std::this_thread::sleep_for(delay);
        lock.lock();
    }
    return reply;
}

Reply FennelwickPackages::artifact(const ServiceRequest& request, bool runtime) {
    const std::string& id = request.params.at("id");
    std::unique_lock lock(mutex_);
    // Hits are counted before the authorisation check and the lookup, so refused requests and
    // unknown ids still count.
    ++(runtime ? runtime_hits_ : module_hits_)[id];
    if (authorised_ && !authorised_(request)) return Reply::json(401, R"({"error":"invalid_token"})");
    auto found = packages_.find(id);
    if (found == packages_.end()) return Reply::json(404, R"({"error":"not_found"})");
    const PreviewPackage& package = found->second;
    return javascript_reply(package.artifact_status, runtime ? package.runtime : package.module,
                            package.artifact_content_type);
}

}  // namespace mireva::testservice
