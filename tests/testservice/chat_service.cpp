/*
 * Simulates an agent chat backend for tests, keeping its chats in memory under one mutex. Sending
 * a message records the body, appends a user turn and an empty streaming assistant turn, and marks
 * the chat processing. Later reads count down a set number of polls and then complete the chat
 * with canned tool blocks and a final text turn that quotes the message. Cancel and compact act on
 * the same chats_ map, subagent routes answer from subagents_, and snapshot_of builds the JSON
 * every read returns.
 */
#include "testservice/chat_service.hpp"

#include <chrono>
#include <utility>

#include "testservice/error_reply.hpp"

namespace mireva::testservice {
namespace {

using nlohmann::json;

// Current UTC time with whole seconds; gmtime_r keeps concurrent handlers off the static buffer
// gmtime would share.
std::string now_text() {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char text[32];
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Every block starts in state done; update() lets the given fields override that, so a tool_call
// passing state succeeded replaces done.
json block(const std::string& id, int sequence, const std::string& type, json fields) {
    json value{{"id", id}, {"sequence", sequence}, {"type", type}, {"state", "done"}};
    value.update(fields);
    return value;
}

}  // namespace

ChatService::ChatService(HttpsServer& server) {
    server.route("GET", "/api/subagents", [this](const ServiceRequest&) {
        std::lock_guard lock(mutex_);
        return Reply::json(200, json{{"success", true}, {"subagents", subagents_}}.dump());
    });
    server.route("GET", "/api/subagents/:id", [this](const ServiceRequest& request) { return agent(request); });
    server.route("POST", kResponsesPath, [this](const ServiceRequest& request) { return send(request); });
    server.route("GET", std::string(kResponsesPath) + "/:id",
                 [this](const ServiceRequest& request) { return read(request); });
    server.route("PUT", std::string(kResponsesPath) + "/:id",
                 [this](const ServiceRequest& request) { return cancel(request); });
    server.route("POST", std::string(kResponsesPath) + "/:id/compact",
                 [this](const ServiceRequest& request) { return compact(request); });
}

// Sets how many reads return processing before the chat completes. The count is copied into a chat
// when a message is sent, so changing it does not affect chats already processing.
void ChatService::set_processing_polls(std::size_t polls) {
    std::lock_guard lock(mutex_);
    processing_polls_ = polls;
}

void ChatService::set_subagents(json subagents) {
    std::lock_guard lock(mutex_);
    subagents_ = std::move(subagents);
}

// Creates a completed chat with no turns; it draws on the same next_chat_ counter as send, so ids
// never collide.
std::string ChatService::create_empty_chat() {
    std::lock_guard lock(mutex_);
    std::string id = "chat-" + std::to_string(next_chat_++);
    Chat& chat = chats_[id];
    chat.id = id;
    chat.status = "completed";
    chat.updated_at = now_text();
    return id;
}

std::optional<json> ChatService::snapshot(const std::string& chat_id) const {
    std::lock_guard lock(mutex_);
    auto it = chats_.find(chat_id);
    if (it == chats_.end()) return std::nullopt;
    return snapshot_of(it->second);
}

// Holds every parsed send body, including ones later refused for a bad or unknown chatId, because
// the body is recorded before those checks.
std::vector<json> ChatService::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

// Holds the chat id of every accepted cancel, including cancels of chats that were not processing.
std::vector<std::string> ChatService::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// Five blocks numbered 0 to 4 with ids built from the turn id; each tool_result carries the
// toolCallId of the call just before it.
json ChatService::answer_blocks(const std::string& turn_id) {
    const json todo_input{{"label", "Answer plan"},
                          {"steps", json::array({"[x] Read the message", "[-] Write the answer", "Check the board"})}};
    return json::array({
        block(turn_id + "-r", 0, "reasoning", {{"body", "The user asked something; look at the board first."}}),
        block(turn_id + "-c1", 1, "tool_call",
              {{"toolName", "remember_project_workflow_plan"},
               {"toolCallId", turn_id + "-todo"},
               {"toolInput", todo_input},
               {"state", "succeeded"}}),
        block(turn_id + "-c1r", 2, "tool_result",
              {{"toolCallId", turn_id + "-todo"}, {"toolOutput", json{{"ok", true}}}}),
        block(turn_id + "-c2", 3, "tool_call",
              {{"toolName", "state_find_documents"},
               {"toolCallId", turn_id + "-find"},
               {"toolInput", json{{"collection", "cards"}}},
               {"state", "succeeded"}}),
        block(turn_id + "-c2r", 4, "tool_result",
              {{"toolCallId", turn_id + "-find"},
               {"toolOutput", json{{"documents", 3}}},
               {"content", json{{"durationMs", 1250}}}}),
    });
}

// Needs a string input.content. A chatId, if present, must be a string naming an existing chat;
// without one a new chat is created.
Reply ChatService::send(const ServiceRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("input") || !body["input"].is_object() ||
        !body["input"].value("content", json()).is_string()) {
        return error_reply(400, "The message is missing.");
    }
    const std::string content = body["input"]["content"].get<std::string>();
    std::lock_guard lock(mutex_);
    messages_.push_back(body);
    Chat* chat = nullptr;
    if (body.contains("chatId")) {
        if (!body["chatId"].is_string()) return error_reply(400, "The chat id is invalid.");
        auto it = chats_.find(body["chatId"].get<std::string>());
        if (it == chats_.end()) return error_reply(404, "Chat not found");
        chat = &it->second;
    } else {
        std::string id = "chat-" + std::to_string(next_chat_++);
        chat = &chats_[id];
        chat->id = id;
    }
    if (body.value("model", json()).is_string()) chat->model = body["model"].get<std::string>();
    // subagentId is taken only while the chat has no turns, so later messages cannot switch the
    // agent.
    if (chat->turns.empty() && body.value("subagentId", json()).is_string())
        chat->agent_id = body["subagentId"].get<std::string>();
    // Sequences are 1-based and each send adds two turns: the first send makes t1 and t2,
    // completion adds t3, so a second send makes t4 and t5.
    const int sequence = static_cast<int>(chat->turns.size()) + 1;
    const std::string now = now_text();
    chat->turns.push_back({{"id", chat->id + "-t" + std::to_string(sequence)},
                           {"sequence", sequence},
                           {"actor", "user"},
                           {"status", "completed"},
                           {"createdAt", now},
                           {"blocks", json::array({block(chat->id + "-t" + std::to_string(sequence) + "-b", 0, "text",
                                                         {{"body", content}})})}});
    chat->turns.push_back({{"id", chat->id + "-t" + std::to_string(sequence + 1)},
                           {"sequence", sequence + 1},
                           {"actor", "assistant"},
                           {"status", "streaming"},
                           {"createdAt", now},
                           {"startedAt", now},
                           {"blocks", json::array()}});
    chat->status = "processing";
    chat->polls_left = processing_polls_;
    chat->pending_message = content;
    chat->updated_at = now;
    return Reply::json(200, json{{"chatId", chat->id}}.dump());
}

// Called from read with the lock held and the streaming assistant turn last; that turn is filled
// with the tool blocks and a separate answer turn is appended.
void ChatService::complete(Chat& chat) {
    json& turn = chat.turns.back();
    const std::string turn_id = turn["id"].get<std::string>();
    json blocks = answer_blocks(turn_id);
    // A later turn answers in text, after the work (text in a turn that calls tools is only a progress note).
    turn["blocks"] = std::move(blocks);
    turn["status"] = "completed";
    turn["completedAt"] = now_text();
    turn["usage"] = {{"inputTokens", 1800}, {"totalTokens", 2400}};
    // The answer turn takes the next sequence, e.g. t3 after t2, and its text quotes the pending
    // message.
    const int sequence = turn["sequence"].get<int>() + 1;
    const std::string answer_id = chat.id + "-t" + std::to_string(sequence);
    json answer_text =
        block(answer_id + "-b", 0, "text",
              {{"body", "Here is what I found about your message:\n\n> " + chat.pending_message +
                            "\n\n- **3** cards on the board\n- one needs a review\n\n```json\n{\"cards\": 3}\n```"}});
    chat.turns.push_back({{"id", answer_id},
                          {"sequence", sequence},
                          {"actor", "assistant"},
                          {"status", "completed"},
                          {"createdAt", now_text()},
                          {"completedAt", now_text()},
                          {"usage", {{"inputTokens", 2100}, {"totalTokens", 600}}},
                          {"blocks", json::array({answer_text})}});
    chat.status = "completed";
    chat.pending_message.clear();
    chat.updated_at = now_text();
}

// With processing_polls_ at 2, the first two reads decrement the count and report processing, and
// the third completes the chat and returns the finished snapshot; a cancelled chat is never
// completed.
Reply ChatService::read(const ServiceRequest& request) {
    std::lock_guard lock(mutex_);
    auto it = chats_.find(request.params.at("id"));
    if (it == chats_.end()) return error_reply(404, "Chat not found");
    Chat& chat = it->second;
    if (chat.status == "processing") {
        if (chat.polls_left > 0)
            --chat.polls_left;
        else
            complete(chat);
    }
    return Reply::json(200, snapshot_of(chat).dump());
}

// The body must be an object whose action is CANCEL. Only a processing chat changes, with its last
// turn and the chat itself marked cancelled; any other known chat still gets 204.
Reply ChatService::cancel(const ServiceRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || body.value("action", json()) != "CANCEL") return error_reply(400, "Unknown action.");
    std::lock_guard lock(mutex_);
    auto it = chats_.find(request.params.at("id"));
    if (it == chats_.end()) return error_reply(404, "Chat not found");
    cancelled_.push_back(it->first);
    Chat& chat = it->second;
    if (chat.status == "processing") {
        chat.turns.back()["status"] = "cancelled";
        chat.status = "cancelled";
        chat.updated_at = now_text();
    }
    return Reply::empty(204);
}

// Refused with 409 while the chat is processing. Otherwise a checkpoint k1, k2 and so on covers
// through the last turn's sequence; a chat without turns gets no checkpoint, yet the reply still
// says compacted.
Reply ChatService::compact(const ServiceRequest& request) {
    std::lock_guard lock(mutex_);
    auto it = chats_.find(request.params.at("id"));
    if (it == chats_.end()) return error_reply(404, "Chat not found");
    Chat& chat = it->second;
    if (chat.status == "processing") return error_reply(409, "The chat is still working.");
    const json& last = chat.turns.empty() ? json(nullptr) : chat.turns.back();
    if (last.is_object()) {
        chat.checkpoints.push_back({{"id", chat.id + "-k" + std::to_string(chat.checkpoints.size() + 1)},
                                    {"coversThroughSequence", last["sequence"]}});
        chat.updated_at = now_text();
    }
    return Reply::json(200, json{{"compacting", false}, {"compacted", true}}.dump());
}

// The label drops the first five characters of the id, so chat-3 becomes Chat 3, and createdAt is
// the first turn's time or null. If several subagents share the chat's id, the last match sets
// subagentLabel.
json ChatService::snapshot_of(const Chat& chat) const {
    json snapshot = {{"id", chat.id},
                     {"status", chat.status},
                     {"turns", chat.turns},
                     {"hasMoreTurns", false},
                     {"tokensBeforeTurns", 0},
                     {"compactionCheckpoints", chat.checkpoints},
                     {"canEdit", true},
                     {"canAdmin", true},
                     {"label", "Chat " + chat.id.substr(5)},
                     {"model", chat.model},
                     {"createdAt", chat.turns.empty() ? json(nullptr) : chat.turns.front()["createdAt"]},
                     {"updatedAt", chat.updated_at}};
    if (!chat.agent_id.empty()) {
        snapshot["subagentId"] = chat.agent_id;
        for (const auto& entry : subagents_)
            if (entry.value("id", json()) == chat.agent_id) snapshot["subagentLabel"] = entry.value("label", json());
    }
    return snapshot;
}

// Searches subagents_ in order and returns the first entry whose id matches; entries without an id
// never match.
Reply ChatService::agent(const ServiceRequest& request) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : subagents_) {
        if (entry.value("id", json()) == request.params.at("id"))
            return Reply::json(200, json{{"success", true}, {"subagent", entry}}.dump());
    }
    return error_reply(404, "Agent not found");
}

}  // namespace mireva::testservice
