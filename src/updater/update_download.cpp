#include "updater/update_download.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "updater/update_verify.hpp"

namespace mireva {

namespace {

bool is_success(int status) { return status >= 200 && status <= 299; }

bool write_and_sync(const std::filesystem::path& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    while (ok) {
        if (::fsync(fd) == 0) break;
        if (errno != EINTR) ok = false;
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

rt::Task<Result<UpdateManifest>> fetch_update_manifest(net::HttpClient& client, std::string update_host) {
    net::HttpRequest request;
    request.url = update_manifest_url(update_host);
    request.body_cap = kManifestBodyCap;
    auto sending = client.send(std::move(request));
    net::HttpOutcome outcome = co_await std::move(sending);
    if (!outcome.answered() || !is_success(outcome.response->status)) co_return fail(kCouldNotCheck);
    const net::BodyOutcome body = outcome.response->body_outcome;
    if (body == net::BodyOutcome::too_large || body == net::BodyOutcome::too_large_announced) {
        co_return fail(kManifestInvalid);
    }
    if (body != net::BodyOutcome::complete) co_return fail(kCouldNotCheck);
    co_return parse_update_manifest(outcome.response->body, update_host);
}

rt::Task<Result<std::filesystem::path>> download_update_archive(net::HttpClient& client, Url url,
                                                                std::filesystem::path staging, std::uint64_t cap) {
    net::HttpRequest request;
    request.url = url.href();
    request.body_cap = static_cast<std::size_t>(cap);
    // Refused before any body byte arrives when the answer is not a success or announces too much.
    request.on_head = [cap](const net::HttpResponseHead& head) {
        return is_success(head.status) && (!head.announced_length || *head.announced_length <= cap);
    };
    auto sending = client.send(std::move(request));
    net::HttpOutcome outcome = co_await std::move(sending);
    if (!outcome.answered() || !is_success(outcome.response->status) ||
        outcome.response->body_outcome != net::BodyOutcome::complete) {
        co_return fail(kCouldNotDownload);
    }
    const std::filesystem::path archive = staging / kUpdateArchiveName;
    if (!write_and_sync(archive, outcome.response->body)) co_return fail(kCouldNotDownload);
    co_return archive;
}

}  // namespace mireva
