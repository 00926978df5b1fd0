// The manifest request and the archive download against the local HTTPS test service (real TLS, real
// libcurl). The update host name carries no port, so the service listens on 443 for these cases; they
// share one test so that no two of them want the port at once.

#include <fstream>

#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/test_network.hpp"
#include "testservice/https_server.hpp"
#include "updater/update_download.hpp"

namespace fs = std::filesystem;
using mireva::testservice::HttpsServer;
using mireva::testservice::Reply;

namespace {

constexpr const char* kHost = "updates.test";
const std::string kManifestPath = "/apps/desktop/linux-x86_64/latest.json";
const std::string kArchivePath = "/apps/desktop/linux-x86_64/0.1.3/mireva-desktop.app.tar.gz";

std::string manifest_body() {
    return R"({"version":"0.1.3","platforms":{"linux-x86_64":{"url":"https://updates.test)" + kArchivePath + R"("}}})";
}

// The run time hands back default-constructible values only; a Result travels inside an optional.
template <class T>
mireva::rt::Task<std::optional<mireva::Result<T>>> boxed(mireva::rt::Task<mireva::Result<T>> task) {
    mireva::Result<T> result = co_await std::move(task);
    co_return std::optional<mireva::Result<T>>(std::move(result));
}

TEST(UpdateDownload, ManifestAndArchiveOverHttpsWithTheirCapsAndFailures) {
    HttpsServer server(HttpsServer::Options{{kHost}, 443, nullptr});
    mireva::rt::Runtime runtime{2, 1};
    auto make_client = [&](bool trust_ca) {
        auto options = mireva::net::build_http_client({});
        options.test_network = mireva::test::test_network_for(server, trust_ca);
        for (auto& mapping : options.test_network->hosts) mapping.port = 443;
        return mireva::net::HttpClient::create(options).value();
    };
    auto client = make_client(true);
    auto fetch = [&](mireva::net::HttpClient& c) {
        return *runtime.block_on(boxed(mireva::fetch_update_manifest(c, kHost)));
    };

    // The manifest: its answer, its size cap, and every way of not getting one.
    server.route("GET", kManifestPath, [](const auto&) { return Reply::json(200, manifest_body()); });
    auto manifest = fetch(*client);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->version, "0.1.3");
    ASSERT_EQ(server.requests_to(kManifestPath).size(), 1u);
    EXPECT_EQ(server.requests_to(kManifestPath)[0].header("Authorization"), nullptr);

    struct Case {
        const char* name;
        Reply reply;
        const char* text;
    } manifest_cases[] = {
        {"not found", Reply::empty(404), mireva::kCouldNotCheck},
        {"redirect is not followed", Reply::redirect("https://updates.test/elsewhere.json"), mireva::kCouldNotCheck},
        {"exactly the cap",
         Reply::json(200, manifest_body() + std::string(mireva::kManifestBodyCap - manifest_body().size(), ' ')),
         nullptr},
        {"one byte over the cap", Reply::json(200, std::string(mireva::kManifestBodyCap + 1, ' ')),
         mireva::kManifestInvalid},
        {"chunked over the cap",
         [] {
             Reply r = Reply::json(200, std::string(mireva::kManifestBodyCap + 1, ' '));
             r.chunked = true;
             return r;
         }(),
         mireva::kManifestInvalid},
        {"cut short", Reply::cut_short("{\"version\"", 500), mireva::kCouldNotCheck},
        {"no answer",
         [] {
             Reply r;
             r.drop_before_head = true;
             return r;
         }(),
         mireva::kCouldNotCheck},
        {"not a manifest", Reply::json(200, "{}"), mireva::kManifestInvalid},
    };
    for (const Case& c : manifest_cases) {
        SCOPED_TRACE(c.name);
        server.script("GET", kManifestPath, c.reply);
        auto result = fetch(*client);
        if (c.text) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), c.text);
        } else {
            EXPECT_TRUE(result.ok()) << result.error();
        }
    }
    auto untrusting = make_client(false);
    auto bad_certificate = fetch(*untrusting);
    ASSERT_FALSE(bad_certificate.ok());
    EXPECT_EQ(bad_certificate.error(), mireva::kCouldNotCheck);

    // The archive: written whole and flushed, or refused with nothing kept.
    char pattern[] = "/tmp/mireva-download-XXXXXX";
    const fs::path staging = mkdtemp(pattern);
    const std::string archive_bytes(100'000, 'a');
    server.route("GET", kArchivePath, [&](const auto&) { return Reply::text(200, archive_bytes, "application/gzip"); });
    auto download = [&](std::uint64_t cap) {
        return *runtime.block_on(boxed(mireva::download_update_archive(*client, manifest->archive_url, staging, cap)));
    };
    auto written = download(100'000);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, staging / "update.tar.gz");
    std::ifstream in(*written, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), archive_bytes);

    struct DownloadCase {
        const char* name;
        std::optional<Reply> reply;  // none: the route's answer
        std::uint64_t cap;
    } download_cases[] = {
        {"announced one byte over the cap", std::nullopt, 99'999},
        {"streamed past the cap",
         [&] {
             Reply r = Reply::text(200, archive_bytes, "application/gzip");
             r.chunked = true;
             return r;
         }(),
         99'999},
        {"server error", Reply::empty(500), 100'000},
        {"cut short", Reply::cut_short(archive_bytes.substr(0, 10), 100'000), 100'000},
    };
    for (const DownloadCase& c : download_cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) server.script("GET", kArchivePath, *c.reply);
        auto result = download(c.cap);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), mireva::kCouldNotDownload);
    }
    fs::remove_all(staging);
}

}  // namespace
