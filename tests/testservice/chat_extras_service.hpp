#pragma once
// What sits around the agent chat on a test server: each chat's prompt queue, the chat list of the history
// panel, sharing, and the model list of the picker. The queue keeps ranks per chat and mode as the hosted
// service does; a started item leaves the queue.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testservice/https_server.hpp"

namespace mireva::testservice {

class ChatExtrasService {
public:
    static constexpr const char* kQueuePath = "/api/llm/v2/chat/prompt-queue";

    // Adds the routes to the server; the server must outlive this object's use.
    explicit ChatExtrasService(HttpsServer& server);

    // The chat list GET /api/chats answers (a sample of four chats by default, dated relative to now).
    void set_chats(nlohmann::json chats);
    // The model records GET /api/llm/v1/models answers.
    void set_models(nlohmann::json models);

    // What the service holds, for tests to inspect.
    std::vector<nlohmann::json> queue(const std::string& chat_id) const;  // sorted as the page shows it
    std::vector<std::string> started() const;                             // item ids, in the order started

    static nlohmann::json sample_chats();
    static nlohmann::json sample_models();

private:
    Reply list_queue(const ServiceRequest& request);
    Reply add_to_queue(const ServiceRequest& request);
    Reply update_item(const ServiceRequest& request);
    Reply delete_item(const ServiceRequest& request);
    Reply reorder(const ServiceRequest& request);
    Reply start_item(const ServiceRequest& request);
    Reply share(const ServiceRequest& request);
    nlohmann::json sorted_queue(const std::string& chat_id) const;
    nlohmann::json share_data(const std::string& chat_id) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<nlohmann::json>> queues_;  // by chat id
    std::map<std::string, nlohmann::json> permissions_;          // by chat id: the permission records
    std::vector<std::string> started_;
    nlohmann::json chats_;
    nlohmann::json models_;
    int next_item_ = 1;
};

}  // namespace mireva::testservice
