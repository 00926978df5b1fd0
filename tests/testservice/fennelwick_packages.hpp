#pragma once
// The service's Fennelwick preview builds: per mini-app id a preview manifest, its runtime and its user
// module, each scriptable (manifest status word and fields, raw bodies, HTTP status, delay, content type,
// size), with a gauge of manifest requests in flight and hit counters per route and id.
//
//   GET /api/fennelwicks/:id/preview-manifest
//   GET /api/fennelwicks/:id/preview-runtime/:version
//   GET /api/fennelwicks/:id/preview-artifacts/:key/user.mjs

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testservice/https_server.hpp"

namespace mireva::testservice {

struct PreviewPackage {
    // The manifest: built from these unless `manifest_body` is set; `edit_manifest` changes the built one.
    int manifest_status = 200;
    std::string status = "ready";
    std::string build_key;  // empty: the SHA-256 of the id in lower-case hex
    std::string runtime_version = "rt-1";
    std::function<void(nlohmann::ordered_json&)> edit_manifest;
    std::optional<std::string> manifest_body;
    std::chrono::milliseconds manifest_delay{0};
    std::shared_ptr<Gate> manifest_hold;  // the manifest answer waits here before its status line

    // The artifacts, served whatever version or key the path names.
    std::string runtime = "export const runtime = 1;\n";
    std::string module = "export default function render() { return \"\\u00e9\"; }\n";
    int artifact_status = 200;
    std::optional<std::string> artifact_content_type = "text/javascript; charset=utf-8";  // none: no header
};

class FennelwickPackages {
public:
    // Adds the three routes to the server. With `authorised`, a request it refuses is answered 401.
    explicit FennelwickPackages(HttpsServer& server, std::function<bool(const ServiceRequest&)> authorised = {});

    // Serves this package for the id (replacing an earlier one). Unknown ids are answered 404.
    void set(const std::string& id, PreviewPackage package);
    // What the service answers for a mini-app without a build to run: a manifest of that status word that names no
    // build ("awaiting_build": none made yet, "building", "no_version": nothing published, "error": the build
    // failed).
    static PreviewPackage unbuilt(const std::string& status);
    // The previews of a catalogue as the demo serves them: every other mini-app has the build `built`; the others
    // take turns at building, not built, no published version and a failed build, and one of them, whose manifest
    // the service fails to give (500), is a card whose check truly fails.
    void serve_catalogue(const std::vector<std::string>& ids, const PreviewPackage& built);
    PreviewPackage get(const std::string& id) const;
    // The manifest a ready package of the id is described by (before `edit_manifest`).
    static nlohmann::ordered_json ready_manifest(const std::string& id, const PreviewPackage& package);
    static std::string build_key_of(const std::string& id, const PreviewPackage& package);

    // Each manifest request waits until `count` manifest requests are in flight at once, or until the
    // `expected`th request since this call has arrived (the last ones can be fewer than `count`), then `linger`
    // more: a client that would send more at once shows it on the gauge. Only a minute's guard ends a wait that
    // neither ends, so a slow machine cannot release a group before it has formed.
    void hold_manifests_until(std::size_t count, std::size_t expected, std::chrono::milliseconds linger);

    // The most manifest requests in flight at once since the last reset, and now.
    std::size_t manifest_peak() const;
    std::size_t manifest_in_flight() const;
    void reset_gauge();

    std::size_t manifest_hits(const std::string& id) const;
    std::size_t runtime_hits(const std::string& id) const;
    std::size_t module_hits(const std::string& id) const;
    std::size_t artifact_hits() const;  // runtimes and modules of every id

private:
    Reply manifest(const ServiceRequest& request);
    Reply artifact(const ServiceRequest& request, bool runtime);

    std::function<bool(const ServiceRequest&)> authorised_;
    mutable std::mutex mutex_;
    std::condition_variable gauge_changed_;
    std::map<std::string, PreviewPackage> packages_;
    std::map<std::string, std::size_t> manifest_hits_, runtime_hits_, module_hits_;
    std::size_t in_flight_ = 0;
    std::size_t peak_ = 0;
    std::size_t hold_count_ = 0;
    std::size_t hold_expected_ = 0;
    std::size_t hold_arrivals_ = 0;
    std::chrono::milliseconds hold_linger_{0};
};

}  // namespace mireva::testservice
