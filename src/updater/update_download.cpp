#include "updater/update_download.hpp"

#include <cerrno>
#include <memory>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "net/http_status.hpp"
#include "updater/update_verify.hpp"

namespace mireva {

namespace {

// The archive file being written by the client's engine thread while the body arrives. The task reads it
// again only after the transfer has ended, so nothing here is shared at the same time.
struct ArchiveSink {
    std::filesystem::path path;
    int fd = -1;
    bool created = false;

    ~ArchiveSink() {
        if (fd >= 0) ::close(fd);
    }

    bool open() {
        // A fresh staging folder holds no such file; anything there (even a link) is never written through.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        created = fd >= 0;
        return created;
    }

    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Flushed to stable storage and closed; false when either fails.
    bool finish() {
        bool ok = true;
        while (::fsync(fd) != 0) {
            if (errno != EINTR) {
                ok = false;
                break;
            }
        }
        if (::close(fd) != 0) ok = false;
        fd = -1;
        return ok;
    }

    // Nothing of a failed download stays behind.
    void discard() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (created) ::unlink(path.c_str());
    }
};

}  // namespace

rt::Task<Result<UpdateManifest>> fetch_update_manifest(net::HttpClient& client, std::string update_host) {
    net::HttpRequest request;
    request.url = update_manifest_url(update_host);
    request.body_cap = kManifestBodyCap;
    auto sending = client.send(std::move(request));
    net::HttpOutcome outcome = co_await std::move(sending);
    if (!outcome.answered() || !net::is_success_status(outcome.response->status)) co_return fail(kCouldNotCheck);
    const net::BodyOutcome body = outcome.response->body_outcome;
    if (body == net::BodyOutcome::too_large || body == net::BodyOutcome::too_large_announced) {
        co_return fail(kManifestInvalid);
    }
    if (body != net::BodyOutcome::complete) co_return fail(kCouldNotCheck);
    co_return parse_update_manifest(outcome.response->body, update_host);
}

rt::Task<Result<std::filesystem::path>> download_update_archive(net::HttpClient& client, Url url,
                                                                std::filesystem::path staging, std::uint64_t cap) {
    auto sink = std::make_shared<ArchiveSink>();
    sink->path = staging / kUpdateArchiveName;
    net::HttpRequest request;
    request.url = url.href();
    request.body_cap = static_cast<std::size_t>(cap);
    // Refused before any body byte arrives when the answer is not a success or announces too much; the file
    // exists only once an answer is accepted.
    request.on_head = [cap, sink](const net::HttpResponseHead& head) {
        if (!net::is_success_status(head.status) || (head.announced_length && *head.announced_length > cap))
            return false;
        return sink->open();
    };
    request.on_body = [sink](std::string_view bytes) { return sink->write(bytes); };
    auto sending = client.send(std::move(request));
    net::HttpOutcome outcome = co_await std::move(sending);
    const bool received = outcome.answered() && net::is_success_status(outcome.response->status) &&
                          outcome.response->body_outcome == net::BodyOutcome::complete && sink->fd >= 0;
    if (!received || !sink->finish()) {
        sink->discard();
        co_return fail(kCouldNotDownload);
    }
    co_return sink->path;
}

}  // namespace mireva
