#include "fennelwick/hosted_windows.hpp"

#include <mutex>
#include <string>
#include <vector>

#include "fennelwick/fennelwick_host.hpp"
#include "agents/agent_windows.hpp"
#include "app/app.hpp"

namespace mireva {

void revoke_all_hosted_windows(App& app) {
    std::vector<std::string> labels;
    if (app.fennelwick) {
        std::lock_guard lock(app.fennelwick->mutex);
        for (const auto& entry : app.fennelwick->windows) labels.push_back(entry.first);
        app.fennelwick->windows.clear();
    }
    {
        std::lock_guard lock(app.agent_windows.mutex);
        for (const auto& entry : app.agent_windows.windows) labels.push_back(entry.first);
        app.agent_windows.windows.clear();
    }
    if (labels.empty()) return;
    app.host.post_to_main([&app, labels] {
        for (const auto& label : labels) (void)app.host.close_window(label);
    });
}

void serve_fennelwick_resource(App&, SchemeRequest, SchemeResponder respond) {
    SchemeResponse response;
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "Not found";
    respond(std::move(response));
}

}  // namespace mireva
