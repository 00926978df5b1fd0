/*
 * Serves a test server's chat extras from in-memory state guarded by one mutex: per-chat prompt
 * queues, share permissions, the chat list and the model list. The constructor registers every
 * route, and each handler locks mutex_ before touching queues_, permissions_, started_, chats_ or
 * models_; sorted_queue and share_data expect the caller to hold that lock already. Queue items
 * take ids from one running counter and ranks counted per mode. Starting an item removes it from
 * its chat's queue and appends its id to started_. Bodies that fail to parse are treated as empty
 * objects, so malformed input meets the same checks as missing fields.
 */
#include "testservice/chat_extras_service.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

namespace mireva::testservice {
namespace {

using nlohmann::json;

// The queue's refusals carry the text under both keys a page may read it from.
Reply queue_error_reply(int status, const std::string& message) {
    return Reply::json(status, json{{"message", message}, {"error", message}}.dump());
}

// Formats a time point as UTC text of the form YYYY-MM-DDTHH:MM:SSZ with whole seconds; gmtime_r
// keeps concurrent handlers off the shared static buffer gmtime would use. Because every result
// has the same width, comparing two of these strings orders them by time, which sorted_queue
// relies on.
std::string time_text(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::system_clock::to_time_t(when);
    char text[32];
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Timestamp the given number of hours before now, so the sample chats are dated relative to when
// the test runs rather than to a fixed day.
std::string hours_ago(int hours) { return time_text(std::chrono::system_clock::now() - std::chrono::hours(hours)); }

// Parses without exceptions; a parse failure, an empty body, an array or any other non-object
// becomes an empty object, so callers can use value() on the result without it throwing.
json body_of(const ServiceRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    return body.is_object() ? body : json::object();
}

// Returns the empty string when the request has no query string or single_value yields nothing,
// and callers treat that empty string as a missing parameter.
std::string query_value(const ServiceRequest& request, std::string_view name) {
    if (!request.query) return {};
    return single_value(parse_form(*request.query), name).value_or("");
}

// The only subjects a chat can be shared with; share matches an addition on both type and id, and
// the group entry has no email, so its permission record gets an empty subjectEmail.
const json kSubjects = json::array({
    {{"type", "user"}, {"id", "u-grace"}, {"name", "Grace Hopper"}, {"email", "grace@example.com"}},
    {{"type", "user"}, {"id", "u-alan"}, {"name", "Alan Turing"}, {"email", "alan@example.com"}},
    {{"type", "group"}, {"id", "g-ops"}, {"name", "Operations"}},
});

}  // namespace

json ChatExtrasService::sample_chats() {
    // createdAt is always one hour before updatedAt, and cost is split 75/25 into token and tool
    // cost, e.g. 1.25 gives 0.9375 and 0.3125; message count and token estimate are the same for
    // every chat.
    auto chat = [](const std::string& id, const std::string& label, const std::string& preview,
                   const std::string& model, const std::string& status, int hours, double cost) {
        return json{{"id", id},
                    {"label", label},
                    {"preview", preview},
                    {"model", model},
                    {"status", status},
                    {"planMode", false},
                    {"messageCount", 4},
                    {"tokenEstimate", 12000},
                    {"usage", {{"totalCostUsd", cost}, {"tokenCostUsd", cost * 0.75}, {"toolCostUsd", cost * 0.25}}},
                    {"createdAt", hours_ago(hours + 1)},
                    {"updatedAt", hours_ago(hours)}};
    };
    // The four chats are 1, 26, 80 and 480 hours old, and the third has an empty preview, a failed
    // status and a cost below one cent.
    return json::array({
        chat("chat-h1", "Quarterly figures", "Pull the Q3 numbers", "claude-sonnet-4-6", "completed", 1, 1.25),
        chat("chat-h2", "Release notes", "Draft the notes", "gpt-5", "processing", 26, 0.42),
        chat("chat-h3", "Board clean-up", "", "claude-haiku-4-5", "failed", 80, 0.0042),
        chat("chat-h4", "Onboarding plan", "Welcome pack", "claude-sonnet-4-6", "completed", 24 * 20, 12.5),
    });
}

// Builds four model records with less detail each time: only the first has relativeCost, only the
// third has contextTokens and takes images alone, and the fourth has nothing but an id.
json ChatExtrasService::sample_models() {
    // What each model can read decides which attachments the composer takes; the last one reads no files.
    const json native{{"modes", json::array({"native_url"})}};
    // Text files are taken as extracted text while images, PDFs and office files use native_url;
    // the first two models share this same capability block.
    const json reads_files{{"attachments",
                            {{"text", {{"modes", json::array({"extract_text"})}}},
                             {"image", native},
                             {"pdf", native},
                             {"office", native}}}};
    return json::array({
        {{"id", "claude-sonnet-4-6"},
         {"label", "Claude Sonnet 4.6"},
         {"relativeCost", 2},
         {"capabilities", reads_files}},
        {{"id", "claude-haiku-4-5"}, {"label", "Claude Haiku 4.5"}, {"capabilities", reads_files}},
        {{"id", "gpt-5"}, {"contextTokens", 400000}, {"capabilities", {{"attachments", {{"image", native}}}}}},
        {{"id", "meta-llama/llama-3.1-70b-instruct"}},
    });
}

// Seeds the chat and model lists from the samples before any route can answer; every route lambda
// captures this, so no request may reach them once this object is gone.
ChatExtrasService::ChatExtrasService(HttpsServer& server) : chats_(sample_chats()), models_(sample_models()) {
    const std::string queue = kQueuePath;
    server.route("GET", queue, [this](const ServiceRequest& r) { return list_queue(r); });
    server.route("POST", queue, [this](const ServiceRequest& r) { return add_to_queue(r); });
    server.route("POST", queue + "/reorder", [this](const ServiceRequest& r) { return reorder(r); });
    server.route("PATCH", queue + "/:id", [this](const ServiceRequest& r) { return update_item(r); });
    server.route("DELETE", queue + "/:id", [this](const ServiceRequest& r) { return delete_item(r); });
    server.route("POST", queue + "/:id", [this](const ServiceRequest& r) { return start_item(r); });
    // The chat list and the model list go out exactly as stored, so values passed to set_chats or
    // set_models are answered unchanged and unchecked.
    server.route("GET", "/api/chats", [this](const ServiceRequest&) {
        std::lock_guard lock(mutex_);
        return Reply::json(200, json{{"chats", chats_}}.dump());
    });
    // GET and POST both reach share, which branches on the request method.
    server.route("GET", "/api/chats/:id/share", [this](const ServiceRequest& r) { return share(r); });
    server.route("POST", "/api/chats/:id/share", [this](const ServiceRequest& r) { return share(r); });
    server.route("GET", "/api/llm/v1/models", [this](const ServiceRequest&) {
        std::lock_guard lock(mutex_);
        return Reply::json(200, models_.dump());
    });
}

// Takes the lock so a replacement never races a GET; the next request sees the new list.
void ChatExtrasService::set_chats(json chats) {
    std::lock_guard lock(mutex_);
    chats_ = std::move(chats);
}

void ChatExtrasService::set_models(json models) {
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
}

// Takes the lock itself because sorted_queue does not, then copies the sorted array out as a
// vector.
std::vector<json> ChatExtrasService::queue(const std::string& chat_id) const {
    std::lock_guard lock(mutex_);
    const json sorted = sorted_queue(chat_id);
    return {sorted.begin(), sorted.end()};
}

// Returns a copy, so the caller can read it without holding the lock.
std::vector<std::string> ChatExtrasService::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

// Caller must hold mutex_. The items are copied before sorting, so stored order stays insertion
// order, and an unknown chat yields an empty array without creating an entry. Steering items come
// first, then lower rank, then earlier createdAt, then id as text, so a steering item of rank 2
// precedes a queued item of rank 1, and on a full tie q-10 sorts before q-9.
json ChatExtrasService::sorted_queue(const std::string& chat_id) const {
    auto found = queues_.find(chat_id);
    std::vector<json> items = found == queues_.end() ? std::vector<json>{} : found->second;
    std::stable_sort(items.begin(), items.end(), [](const json& a, const json& b) {
        const bool a_steers = a["mode"] == "steering";
        const bool b_steers = b["mode"] == "steering";
        if (a_steers != b_steers) return a_steers;
        if (a["rank"] != b["rank"]) return a["rank"].get<int>() < b["rank"].get<int>();
        if (a["createdAt"] != b["createdAt"])
            return a["createdAt"].get<std::string>() < b["createdAt"].get<std::string>();
        return a["id"].get<std::string>() < b["id"].get<std::string>();
    });
    return json(items);
}

// A missing chatId is refused with 400 before the lock is taken.
Reply ChatExtrasService::list_queue(const ServiceRequest& request) {
    const std::string chat_id = query_value(request, "chatId");
    if (chat_id.empty()) return queue_error_reply(400, "The chat id is missing.");
    std::lock_guard lock(mutex_);
    return Reply::json(200, json{{"items", sorted_queue(chat_id)}}.dump());
}

// Needs a string chatId and a string input.content; any mode other than steering is stored as
// queued. The rank is one above the highest rank of the same mode: with queued ranks 1 and 3 and
// steering rank 1, a new queued item gets 4 and a new steering item gets 2, while an empty queue
// starts at 1.
Reply ChatExtrasService::add_to_queue(const ServiceRequest& request) {
    const json body = body_of(request);
    const json input = body.value("input", json::object());
    if (!body.value("chatId", json()).is_string() || !input.is_object() ||
        !input.value("content", json()).is_string()) {
        return queue_error_reply(400, "The queued prompt is incomplete.");
    }
    const std::string chat_id = body["chatId"].get<std::string>();
    const std::string mode = body.value("mode", json("queued")) == "steering" ? "steering" : "queued";
    std::lock_guard lock(mutex_);
    // operator[] creates an empty queue the first time a chat id is seen.
    auto& items = queues_[chat_id];
    int rank = 0;
    for (const auto& item : items)
        if (item["mode"] == mode) rank = std::max(rank, item["rank"].get<int>());
    const std::string now = time_text(std::chrono::system_clock::now());
    // Each fileAssetId becomes a placeholder attachment with a generic name and type and a size of
    // zero.
    json attachments = json::array();
    for (const auto& id : input.value("fileAssetIds", json::array()))
        attachments.push_back(
            {{"fileAssetId", id}, {"filename", "file"}, {"mimeType", "application/octet-stream"}, {"sizeBytes", 0}});
    // next_item_ counts across all chats, so item ids such as q-1 and q-2 are unique within one
    // service instance; a missing model is stored as an empty string.
    json item{{"id", "q-" + std::to_string(next_item_++)},
              {"mode", mode},
              {"rank", rank + 1},
              {"createdAt", now},
              {"updatedAt", now},
              {"content", input["content"]},
              {"attachments", attachments},
              {"model", body.value("model", json(""))}};
    items.push_back(item);
    return Reply::json(200, json{{"item", item}}.dump());
}

// A chatId that is missing or not a string falls back to the empty string, and operator[] then
// creates an empty queue for whatever key was given before the 404.
Reply ChatExtrasService::update_item(const ServiceRequest& request) {
    const json body = body_of(request);
    const std::string chat_id = body.value("chatId", json("")).is_string() ? body.value("chatId", std::string()) : "";
    std::lock_guard lock(mutex_);
    auto& items = queues_[chat_id];
    auto it =
        std::find_if(items.begin(), items.end(), [&](const json& i) { return i["id"] == request.params.at("id"); });
    if (it == items.end()) return queue_error_reply(404, "Queued prompt not found");
    json& item = *it;
    const json input = body.value("input", json::object());
    // Only fields present with the right type change. A mode change keeps the item's rank, so it
    // moves into the other mode's ordering with the rank it had before.
    if (input.is_object() && input.value("content", json()).is_string()) item["content"] = input["content"];
    if (body.value("mode", json()) == "steering" || body.value("mode", json()) == "queued") item["mode"] = body["mode"];
    if (body.value("model", json()).is_string()) item["model"] = body["model"];
    // updatedAt is refreshed even when the body changed nothing.
    item["updatedAt"] = time_text(std::chrono::system_clock::now());
    return Reply::json(200, json{{"item", item}}.dump());
}

// Unlike update_item and start_item, this reads chatId from the query string; success is 204 with
// no body, and 404 means no item with that id was in that chat.
Reply ChatExtrasService::delete_item(const ServiceRequest& request) {
    const std::string chat_id = query_value(request, "chatId");
    std::lock_guard lock(mutex_);
    auto& items = queues_[chat_id];
    const auto before = items.size();
    std::erase_if(items, [&](const json& i) { return i["id"] == request.params.at("id"); });
    if (items.size() == before) return queue_error_reply(404, "Queued prompt not found");
    return Reply::empty(204);
}

// Each item listed in orderedItemIds gets its 1-based position as rank, so [q-3, q-1] gives q-3
// rank 1 and q-1 rank 2. Unlisted items keep their rank, unknown ids are ignored, and positions
// span both modes while the sort still puts steering items first.
Reply ChatExtrasService::reorder(const ServiceRequest& request) {
    const json body = body_of(request);
    if (!body.value("chatId", json()).is_string() || !body.value("orderedItemIds", json()).is_array()) {
        return queue_error_reply(400, "The new order is incomplete.");
    }
    const std::string chat_id = body["chatId"].get<std::string>();
    const json ids = body["orderedItemIds"];
    std::lock_guard lock(mutex_);
    auto& items = queues_[chat_id];
    for (auto& item : items) {
        auto at = std::find(ids.begin(), ids.end(), item["id"]);
        if (at != ids.end()) item["rank"] = static_cast<int>(at - ids.begin()) + 1;
    }
    return Reply::json(200, json{{"items", sorted_queue(chat_id)}}.dump());
}

// Removes the item, records its id, and derives the reply ids from it, e.g. q-2 gives task-q-2 and
// turn-q-2; a chatId missing from the body falls back to the empty string as in update_item.
Reply ChatExtrasService::start_item(const ServiceRequest& request) {
    const json body = body_of(request);
    const std::string chat_id = body.value("chatId", json("")).is_string() ? body.value("chatId", std::string()) : "";
    const std::string id = request.params.at("id");
    std::lock_guard lock(mutex_);
    auto& items = queues_[chat_id];
    const auto before = items.size();
    std::erase_if(items, [&](const json& i) { return i["id"] == id; });
    if (items.size() == before) return queue_error_reply(404, "Queued prompt not found");
    started_.push_back(id);
    return Reply::json(200, json{{"taskId", "task-" + id}, {"inputTurnId", "turn-" + id}}.dump());
}

// Caller must hold mutex_. A chat without recorded permissions reports an empty list, and shareUrl
// is built from the chat id alone, e.g. /ai/chat-h1.
json ChatExtrasService::share_data(const std::string& chat_id) const {
    auto found = permissions_.find(chat_id);
    return {{"permissions", found == permissions_.end() ? json::array() : found->second},
            {"subjects", kSubjects},
            {"shareUrl", "/ai/" + chat_id}};
}

// GET only reads; POST changes the list and then answers the same shape. try_emplace creates an
// empty permission list on the first POST for a chat, even when the action is then refused.
Reply ChatExtrasService::share(const ServiceRequest& request) {
    const std::string chat_id = request.params.at("id");
    std::lock_guard lock(mutex_);
    if (request.method == "POST") {
        const json body = body_of(request);
        json& permissions = permissions_.try_emplace(chat_id, json::array()).first->second;
        // Adding the same subject again appends another record with the same perm- id, and a later
        // remove drops both.
        if (body.value("action", json()) == "add") {
            auto subject = std::find_if(kSubjects.begin(), kSubjects.end(), [&](const json& s) {
                return s["type"] == body.value("subjectType", json()) && s["id"] == body.value("subjectId", json());
            });
            if (subject == kSubjects.end())
                return Reply::json(400, json{{"success", false}, {"error", "Unknown user or group."}}.dump());
            permissions.push_back({{"id", "perm-" + (*subject)["id"].get<std::string>()},
                                   {"subjectType", (*subject)["type"]},
                                   {"subjectId", (*subject)["id"]},
                                   {"subjectName", (*subject)["name"]},
                                   {"subjectEmail", subject->value("email", "")}});
        } else if (body.value("action", json()) == "remove") {
            // Removal drops every record with that permissionId and still answers success when
            // none matches.
            const json id = body.value("permissionId", json());
            permissions.erase(
                std::remove_if(permissions.begin(), permissions.end(), [&](const json& p) { return p["id"] == id; }),
                permissions.end());
        } else {
            return Reply::json(400, json{{"success", false}, {"error", "Unknown share action."}}.dump());
        }
    }
    return Reply::json(200, json{{"success", true}, {"data", share_data(chat_id)}}.dump());
}

}  // namespace mireva::testservice
