#pragma once
// The hosted service's agent chat on a test server: chats created by their first message, snapshots that
// stay "processing" for a few polls and then complete with an answer of every block kind, cancelling,
// compaction and the mini-app agent list. A page follows a chat by polling its snapshot, as it does against
// the real service. Failures are scripted with the server's own `script`.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testservice/https_server.hpp"

namespace mireva::testservice {

class ChatService {
public:
    static constexpr const char* kResponsesPath = "/api/llm/v2/chat/responses";

    // Adds the chat routes to the server; the server must outlive this object's use.
    explicit ChatService(HttpsServer& server);

    // How many snapshot polls a new answer stays "processing" before it completes (default 2).
    void set_processing_polls(std::size_t polls);
    // The agents GET /api/subagents lists (each {id, fennelwickId, label}), and GET /api/subagents/<id> answers
    // one of as {success, subagent}; none by default.
    void set_subagents(nlohmann::json subagents);

    // A chat without messages yet, as an attachment's upload makes one; answers its id.
    std::string create_empty_chat();

    // What the service holds, for tests to inspect.
    std::optional<nlohmann::json> snapshot(const std::string& chat_id) const;
    std::vector<nlohmann::json> messages() const;  // the bodies of every message sent, in order
    std::vector<std::string> cancelled() const;    // chat ids, in the order they were cancelled

    // The work the agent shows for a message: reasoning, a to-do list and a tool call with its result; a
    // later turn answers in Markdown, quoting the message.
    static nlohmann::json answer_blocks(const std::string& turn_id);

private:
    struct Chat {
        std::string id;
        std::string status = "processing";
        std::size_t polls_left = 0;
        nlohmann::json turns = nlohmann::json::array();
        nlohmann::json checkpoints = nlohmann::json::array();
        std::string pending_message;              // the message the working turn answers
        std::string model = "claude-sonnet-4-6";  // the model of the chat's latest message
        std::string updated_at;                   // when anything of the chat last changed
        std::string agent_id;                     // the agent its first message named, if any
    };

    Reply send(const ServiceRequest& request);
    Reply read(const ServiceRequest& request);
    Reply agent(const ServiceRequest& request);
    Reply cancel(const ServiceRequest& request);
    Reply compact(const ServiceRequest& request);
    nlohmann::json snapshot_of(const Chat& chat) const;
    void complete(Chat& chat);

    mutable std::mutex mutex_;
    std::map<std::string, Chat> chats_;
    std::vector<nlohmann::json> messages_;
    std::vector<std::string> cancelled_;
    nlohmann::json subagents_ = nlohmann::json::array();
    std::size_t processing_polls_ = 2;
    std::size_t next_chat_ = 1;
};

}  // namespace mireva::testservice
