// The manifest request and the archive download against the local HTTPS test service (real TLS, real
// libcurl). The update host name carries no port: the client sends its port 443 to the service's own.

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/test_network.hpp"
#include "support/wait_until.hpp"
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
    HttpsServer server(HttpsServer::Options{{kHost}, 0, nullptr});
    mireva::rt::Runtime runtime{2, 1};
    auto make_client = [&](bool trust_ca) {
        auto options = mireva::net::build_http_client({});
        options.test_network = mireva::test::test_network_for_port_443(server, trust_ca);
        return mireva::net::HttpClient::create(options).value();
    };
    auto client = make_client(true);
    auto fetch = [&](mireva::net::HttpClient& c) {
        return *mireva::test::block_on(runtime, boxed(mireva::fetch_update_manifest(c, kHost)));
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

    // The archive: streamed to the staging folder, written whole and flushed, or refused with nothing kept.
    char pattern[] = "/tmp/mireva-download-XXXXXX";
    const fs::path staging = mkdtemp(pattern);
    const fs::path archive_file = staging / "update.tar.gz";
    // Several pieces of the service's 64 KiB, each byte telling its place, so a lost or repeated piece shows.
    std::string archive_bytes(300'000, '\0');
    for (std::size_t i = 0; i < archive_bytes.size(); ++i)
        archive_bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    server.route("GET", kArchivePath, [&](const auto&) { return Reply::text(200, archive_bytes, "application/gzip"); });
    auto download_with = [&](mireva::net::HttpClient& c, std::uint64_t cap) {
        return *mireva::test::block_on(runtime,
                                       boxed(mireva::download_update_archive(c, manifest->archive_url, staging, cap)));
    };
    auto download = [&](std::uint64_t cap) { return download_with(*client, cap); };
    auto read_file = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a length");
        Reply whole = Reply::text(200, archive_bytes, "application/gzip");
        whole.chunked = chunked;
        server.script("GET", kArchivePath, whole);
        auto written = download(archive_bytes.size());
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(*written, archive_file);
        EXPECT_EQ(read_file(*written), archive_bytes);
        fs::remove(archive_file);
    }

    struct DownloadCase {
        const char* name;
        std::optional<Reply> reply;  // none: the route's answer
        std::uint64_t cap;
    } download_cases[] = {
        {"announced one byte over the cap", std::nullopt, archive_bytes.size() - 1},
        {"streamed past the cap",
         [&] {
             Reply r = Reply::text(200, archive_bytes, "application/gzip");
             r.chunked = true;
             return r;
         }(),
         archive_bytes.size() - 1},
        {"server error", Reply::empty(500), archive_bytes.size()},
        {"redirect is not followed", Reply::redirect("https://updates.test" + kArchivePath), archive_bytes.size()},
        {"cut short after a piece", Reply::cut_short(archive_bytes.substr(0, 100'000), archive_bytes.size()),
         archive_bytes.size()},
        {"chunked and cut short",
         [&] {
             Reply r = Reply::text(200, archive_bytes.substr(0, 100'000), "application/gzip");
             r.chunked = true;
             r.close_after_body = true;
             return r;
         }(),
         archive_bytes.size()},
    };
    for (const DownloadCase& c : download_cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) server.script("GET", kArchivePath, *c.reply);
        auto result = download(c.cap);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), mireva::kCouldNotDownload);
        EXPECT_FALSE(fs::exists(fs::symlink_status(archive_file))) << "a partial archive stayed behind";
    }

    // A body that stalls part-way ends with the whole-request time-out (shortened here from 30 minutes).
    // While it stalls, the bytes already received are on disk, not in memory; once it ends they are gone.
    auto stall = std::make_shared<mireva::testservice::Gate>();
    Reply stalling = Reply::text(200, archive_bytes, "application/gzip");
    stalling.hold_mid_body = stall;
    server.script("GET", kArchivePath, stalling);
    auto impatient_options = mireva::net::build_http_client({});
    // Long enough that the first piece reaches the disk on a loaded machine; the time-out is what ends it.
    impatient_options.request_timeout = std::chrono::seconds(8);
    impatient_options.test_network = mireva::test::test_network_for_port_443(server, true);
    auto impatient = mireva::net::HttpClient::create(impatient_options).value();
    std::optional<mireva::Result<fs::path>> stalled;
    std::atomic<bool> ended{false};
    std::thread downloading([&] {
        stalled = download_with(*impatient, archive_bytes.size());
        ended = true;
    });
    ASSERT_TRUE(stall->wait_for_arrivals(1, std::chrono::seconds(10)));
    // The first piece is in flight when the service reaches the gate; it is on disk before the time-out ends it.
    std::uintmax_t on_disk = 0;
    mireva::test::wait_until(
        [&] {
            std::error_code ec;
            const auto size = fs::file_size(archive_file, ec);
            if (!ec) on_disk = std::max(on_disk, size);
            return on_disk >= 64 * 1024 || ended.load();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(10));
    EXPECT_EQ(on_disk, 64u * 1024u);
    downloading.join();
    stall->release();
    ASSERT_TRUE(stalled.has_value());
    ASSERT_FALSE(stalled->ok());
    EXPECT_EQ(stalled->error(), mireva::kCouldNotDownload);
    EXPECT_FALSE(fs::exists(fs::symlink_status(archive_file))) << "a stalled download stayed behind";
    fs::remove_all(staging);
}

}  // namespace
