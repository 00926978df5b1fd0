#include "fennelwick/availability_command.hpp"

#include <string>
#include <vector>

#include "account/auth_service.hpp"
#include "app/app.hpp"
#include "fennelwick/fennelwick_ids.hpp"
#include "fennelwick/package/availability.hpp"

namespace mireva {

rt::Task<CommandAnswer> check_fennelwick_availability(App& app, CommandContext context) {
    const std::uint64_t epoch = context.args.at("sessionEpoch").get<std::uint64_t>();
    const auto& listed = context.args.at("fennelwickIds");
    if (listed.size() > kMaxCatalogIds) co_return fail(kInvalidCatalogText);
    std::vector<std::string> ids;
    ids.reserve(listed.size());
    for (const auto& id : listed) {
        if (!id.is_string() || !is_fennelwick_id(id.get_ref<const std::string&>())) co_return fail(kInvalidCatalogText);
        ids.push_back(id.get<std::string>());
    }
    std::shared_ptr<AuthService> auth = app.auth;
    if (!auth) co_return fail(kChecksUnavailableText);
    if (auth->session_epoch() != epoch) co_return fail(kAccountChangedText);

    PreviewCheck check = [&app, epoch](std::string id) { return check_preview(app, std::move(id), epoch); };
    auto running = run_preview_checks(unique_ids(ids), std::move(check));
    auto answers = co_await std::move(running);
    if (!answers) co_return answers.failure();
    if (auth->session_epoch() != epoch) co_return fail(kAccountChangedText);

    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& answer : *answers) out.push_back(preview_availability_json(answer));
    co_return out;
}

}  // namespace mireva
