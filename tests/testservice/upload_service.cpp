#include "testservice/upload_service.hpp"

#include <utility>

#include "kernel/crypto.hpp"
#include "testservice/chat_service.hpp"
#include "testservice/error_reply.hpp"

namespace mireva::testservice {
namespace {

using nlohmann::json;

// Only storage replies carry this wildcard origin, so a page served from another origin may read
// the PUT and preflight answers.
Reply with_cors(Reply reply) {
    reply.with_header("Access-Control-Allow-Origin", "*");
    return reply;
}

// Text attachments are read through extract_text; images, PDFs and Office documents go through
// native_url.
json default_models() {
    const json native{{"modes", json::array({"native_url"})}};
    return json::array({{{"id", "claude-sonnet-4-6"},
                         {"label", "Claude Sonnet 4.6"},
                         {"provider", "anthropic"},
                         {"capabilities",
                          {{"attachments",
                            {{"text", {{"modes", json::array({"extract_text"})}}},
                             {"image", native},
                             {"pdf", native},
                             {"office", native}}}}}}});
}

}  // namespace

UploadService::UploadService(HttpsServer& server, ChatService& chats)
    : server_(server), chats_(chats), models_(default_models()) {
    server.route("GET", "/api/llm/v1/models", [this](const ServiceRequest&) {
        // The lock keeps this read from overlapping a set_models call made from the test thread.
        std::lock_guard lock(mutex_);
        return Reply::json(200, models_.dump());
    });
    server.route("POST", "/api/llm/v2/chat/uploads/init", [this](const ServiceRequest& r) { return init(r); });
    server.route("POST", "/api/llm/v2/chat/uploads/:id", [this](const ServiceRequest& r) { return complete(r); });
    server.route("DELETE", "/api/llm/v2/chat/uploads/:id", [this](const ServiceRequest& r) { return remove(r); });
    // Preflight for the storage path, which admits a PUT with a Content-Type header.
    server.route("OPTIONS", std::string(kStoragePrefix) + ":id", [](const ServiceRequest&) {
        Reply reply = with_cors(Reply::empty(204));
        reply.with_header("Access-Control-Allow-Methods", "PUT");
        reply.with_header("Access-Control-Allow-Headers", "Content-Type");
        return reply;
    });
    server.route("PUT", std::string(kStoragePrefix) + ":id", [this](const ServiceRequest& r) { return store(r); });
    server.route("POST", "/api/stt/transcribe", [this](const ServiceRequest& r) { return transcribe(r); });
}

void UploadService::set_transcript(std::string text) {
    std::lock_guard lock(mutex_);
    transcript_ = std::move(text);
}

void UploadService::set_models(json models) {
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
}

std::vector<UploadService::Upload> UploadService::uploads() const {
    std::lock_guard lock(mutex_);
    std::vector<Upload> list;
    // order_ gives creation order; the map alone would sort ids as strings, so "fa-10" would come
    // before "fa-2". Deleted uploads stay in the list with their flag set.
    for (const auto& id : order_) list.push_back(uploads_.at(id));
    return list;
}

std::vector<UploadService::Transcription> UploadService::transcriptions() const {
    std::lock_guard lock(mutex_);
    return transcriptions_;
}

Reply UploadService::init(const ServiceRequest& request) {
    // With exceptions off, bad JSON parses to a discarded value, which is not an object, so it
    // takes the 400 path. sizeBytes must be an unsigned number: negative or fractional sizes are
    // refused.
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.value("filename", json()).is_string() ||
        !body.value("mimeType", json()).is_string() || !body.value("sizeBytes", json()).is_number_unsigned()) {
        return error_reply(400, "The upload is not described.");
    }
    std::string chat_id;
    // A given chatId must be a string naming an existing chat, or the answer is 404. Without one,
    // a new empty chat is made. Either way this runs before the mutex is taken.
    if (body.contains("chatId")) {
        if (!body["chatId"].is_string() || !chats_.snapshot(body["chatId"].get<std::string>()))
            return error_reply(404, "Chat not found");
        chat_id = body["chatId"].get<std::string>();
    } else {
        chat_id = chats_.create_empty_chat();
    }
    std::lock_guard lock(mutex_);
    Upload upload;
    // Ids run "fa-1", "fa-2" and so on. The counter only grows, so a removed upload's id is never
    // handed out again.
    upload.id = "fa-" + std::to_string(next_upload_++);
    upload.chat_id = chat_id;
    upload.filename = body["filename"].get<std::string>();
    upload.mime_type = body["mimeType"].get<std::string>();
    upload.size_bytes = body["sizeBytes"].get<std::size_t>();
    order_.push_back(upload.id);
    // substr(1) drops the leading slash of the storage prefix, so the URL is the base URL followed
    // by "storage/" and the id, matching the PUT route.
    const std::string upload_url = server_.base_url("127.0.0.1") + std::string(kStoragePrefix).substr(1) + upload.id;
    uploads_[upload.id] = upload;
    return Reply::json(200, json{{"chatId", chat_id}, {"fileAssetId", upload.id}, {"uploadUrl", upload_url}}.dump());
}

Reply UploadService::store(const ServiceRequest& request) {
    std::lock_guard lock(mutex_);
    auto it = uploads_.find(request.params.at("id"));
    if (it == uploads_.end() || it->second.deleted) return with_cors(Reply::text(404, "no such upload"));
    // The body must match the announced size exactly; a zero-size upload takes an empty body.
    if (request.body.size() != it->second.size_bytes) return with_cors(Reply::text(400, "size differs"));
    // A repeated PUT replaces the bytes and type kept before. An absent Content-Type header is
    // stored as empty.
    it->second.stored = request.body;
    const std::string* type = request.header("Content-Type");
    it->second.stored_content_type = type != nullptr ? *type : "";
    it->second.put = true;
    return with_cors(Reply::empty(200));
}

Reply UploadService::complete(const ServiceRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex_);
    auto it = uploads_.find(request.params.at("id"));
    if (it == uploads_.end() || it->second.deleted) return error_reply(404, "Upload not found");
    // A missing chatId reads as null, which never equals the stored string, so it is refused as
    // another chat's. The checks answer 404 first, then 400, then 409 before anything is changed.
    if (!body.is_object() || body.value("chatId", json()) != it->second.chat_id)
        return error_reply(400, "The upload belongs to another chat.");
    if (!it->second.put) return error_reply(409, "The file has not reached storage.");
    // Completing again, or completing before a later PUT, is accepted and leaves the flag set.
    it->second.completed = true;
    return Reply::empty(204);
}

Reply UploadService::remove(const ServiceRequest& request) {
    std::lock_guard lock(mutex_);
    auto it = uploads_.find(request.params.at("id"));
    if (it == uploads_.end() || it->second.deleted) return error_reply(404, "Upload not found");
    // Removal only sets the flag. A second remove, or a PUT or complete afterwards, answers 404.
    it->second.deleted = true;
    return Reply::empty(204);
}

Reply UploadService::transcribe(const ServiceRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.value("base64", json()).is_string() || !body.value("mimeType", json()).is_string() ||
        !body.value("filename", json()).is_string()) {
        // Only missing fields answer 400; problems with the data URL itself answer 200 with an
        // error field.
        return Reply::json(400, json{{"error", "The recording is missing."}}.dump());
    }
    // data:<type>;base64,<data>
    const std::string url = body["base64"].get<std::string>();
    // head is the text before the first comma. Without a comma it is empty and fails the "data:"
    // test below.
    const auto comma = url.find(',');
    const std::string head = comma == std::string::npos ? "" : url.substr(0, comma);
    const std::string marker = ";base64";
    // For example "data:audio/webm;base64,AAAA" gives head "data:audio/webm;base64", which passes.
    // "data:" and ";base64" cannot overlap, so a passing head is at least 12 characters long.
    if (head.rfind("data:", 0) != 0 || head.size() < marker.size() ||
        head.compare(head.size() - marker.size(), marker.size(), marker) != 0) {
        return Reply::json(200, json{{"error", "The recording is not a data URL."}}.dump());
    }
    auto audio = base64_decode(std::string_view(url).substr(comma + 1));
    // Both a base64 decode failure and zero decoded bytes give the same 200 error, and nothing is
    // recorded.
    if (!audio || audio->empty()) return Reply::json(200, json{{"error", "The recording is empty."}}.dump());
    std::lock_guard lock(mutex_);
    // The type is the text between the 5-character "data:" and ";base64". For
    // "data:audio/webm;base64" (22 characters) that is substr(5, 22 - 5 - 7 = 10), giving
    // "audio/webm". "data:;base64" gives an empty type.
    transcriptions_.push_back({body["mimeType"].get<std::string>(), body["filename"].get<std::string>(),
                               head.substr(5, head.size() - 5 - marker.size()), *audio});
    return Reply::json(200, json{{"text", transcript_}}.dump());
}

}  // namespace mireva::testservice
