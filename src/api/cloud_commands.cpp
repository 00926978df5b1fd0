#include "api/cloud_commands.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "account/auth_service.hpp"
#include "account/session_events.hpp"
#include "agents/agent_window_guards.hpp"
#include "api/api_proxy.hpp"
#include "api/api_request.hpp"
#include "api/api_routes.hpp"
#include "api/external_links.hpp"
#include "deployments/api_path.hpp"
#include "handle/app.hpp"
#include "kernel/crypto.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "platform/system_browser.hpp"

namespace mireva {
namespace {

// A client of its own for each download (no user agent, 30 s for everything, redirects off), so the storage
// host never sees the shared client's connections, agent or credentials.
rt::Task<Result<net::HttpBody>> download_storage_file(std::optional<net::TestNetwork> test_network, std::string url) {
    auto options = net::storage_download_options();
    options.test_network = std::move(test_network);
    auto created = net::HttpClient::create(std::move(options));
    if (!created) co_return fail(kDownloadSetupFailedText);
    std::shared_ptr<net::HttpClient> client = std::move(*created);

    net::HttpRequest request;
    request.url = std::move(url);
    request.body_cap = kAssetCap;
    // A refused download is not read at all.
    request.on_head = [](const net::HttpResponseHead& head) { return net::is_success_status(head.status); };
    auto sending = client->send(std::move(request));
    auto outcome = co_await std::move(sending);
    if (!outcome.answered()) co_return fail(kDownloadUnreachableText);
    net::HttpResponse& response = *outcome.response;
    if (!net::is_success_status(response.status) || response.body_outcome == net::BodyOutcome::too_large_announced) {
        co_return fail(kDownloadRefusedText);
    }
    net::HttpBody file;
    file.content_type = api_content_type(response.headers.find("Content-Type"));
    switch (response.body_outcome) {
        case net::BodyOutcome::complete: break;
        case net::BodyOutcome::too_large: co_return fail(kFileTooLargeText);
        case net::BodyOutcome::too_large_announced:
        case net::BodyOutcome::interrupted:
        case net::BodyOutcome::not_read: co_return fail(kDownloadInterruptedText);
    }
    file.bytes = std::move(response.body);
    co_return std::move(file);
}

}  // namespace

rt::Task<CommandAnswer> cloud_request(App& app, CommandContext<CloudRequestArgs> context) {
    auto auth = app.auth;
    const std::uint64_t epoch = context.args.session_epoch;
    ApiRequest request = std::move(context.args.request);
    auto url = resolve_api_path(current_api_base_url(*auth), request.path);
    if (!url) co_return url.failure();
    if (!is_desktop_route(request.method, url->pathname())) co_return fail(kNotDesktopRouteText);

    auto proxying = proxy_cloud_request(*auth, std::move(request), epoch);
    auto proxied = co_await std::move(proxying);
    // A stale page epoch, a refused refresh or a sign-out while the request ran: the session this page
    // belonged to is over, whatever the answer was.
    if (auth->session_epoch() != epoch) announce_session_change(app, epoch);
    if (!proxied) co_return proxied.failure();
    co_return api_response_json(*proxied);
}

rt::Task<CommandAnswer> cloud_asset(App& app, CommandContext<CloudAssetArgs> context) {
    auto auth = app.auth;
    const std::uint64_t epoch = context.args.session_epoch;
    const std::string path = std::move(context.args.path);
    const std::string_view file_id = asset_path_file_id(path);
    if (file_id.empty()) co_return fail(kAssetNotAllowedText);

    // The preview form asks for the same download.
    ApiRequest file_request{"GET", "/api/llm/v2/chat/files/" + std::string(file_id) + "/download", std::nullopt};
    auto proxying = proxy_cloud_request(*auth, std::move(file_request), epoch);
    auto proxied = co_await std::move(proxying);
    if (!proxied) co_return proxied.failure();
    if (proxied->status != 200) co_return fail(kFileNotAvailableText);
    auto storage_url = read_storage_url(proxied->body);
    if (!storage_url) co_return storage_url.failure();

    // Tests reach their storage host through the shared client's test network; the application has none.
    auto downloading = download_storage_file(auth->http_client()->options().test_network, storage_url->href());
    auto file = co_await std::move(downloading);
    if (!file) co_return file.failure();
    if (auth->session_epoch() != epoch) co_return fail(kAssetAccountChangedText);

    nlohmann::ordered_json answer;
    answer["data"] = base64_encode(file->bytes);
    answer["content_type"] = std::move(file->content_type);
    co_return std::move(answer);
}

CommandAnswer open_external(App&, const CommandContext<ExternalUrlArgs>& context) {
    auto url = check_external_url(context.args.url);
    if (!url) return url.failure();
    // The opener's own failure stays in the core: it says nothing the user can act on.
    if (!open_in_browser(url->href())) return fail(kOpenLinkFailedText);
    return nlohmann::ordered_json(nullptr);
}

std::vector<CommandSpec> api_commands() {
    return {
        task_command<CloudRequestArgs>("cloud_request", shell_or_agent_epoch_guard, cloud_request),
        task_command<CloudAssetArgs>("cloud_asset", shell_or_agent_epoch_guard, cloud_asset),
        inline_command<ExternalUrlArgs>("open_external", shell_or_agent_guard, open_external),
    };
}

}  // namespace mireva
