#pragma once
// The hosted service's chat attachments and speech recognition on a test server: an upload is announced
// (init), its bytes go straight to a storage URL on the same server (CORS answered, as a real storage
// host does for a page of another origin), then it is completed or deleted. Transcription answers a fixed
// text for any recording it can decode. The model list names what each model reads.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testservice/https_server.hpp"

namespace mireva::testservice {

class ChatService;

class UploadService {
public:
    static constexpr const char* kStoragePrefix = "/storage/";

    struct Upload {
        std::string id;
        std::string chat_id;
        std::string filename;
        std::string mime_type;
        std::size_t size_bytes = 0;
        std::string stored;               // the bytes the storage PUT carried
        std::string stored_content_type;  // and its Content-Type
        bool put = false;
        bool completed = false;
        bool deleted = false;
    };

    struct Transcription {
        std::string mime_type;
        std::string filename;
        std::string data_url_type;  // the type inside the data URL
        std::string audio;          // the decoded recording
    };

    // Adds the routes to the server; `chats` makes the chat an init without chat id asks for.
    UploadService(HttpsServer& server, ChatService& chats);

    // The text every transcription answers (default "hello from the microphone").
    void set_transcript(std::string text);
    // The model list's answer; by default one model that reads text, images, PDF and Office documents.
    void set_models(nlohmann::json models);

    std::vector<Upload> uploads() const;
    std::vector<Transcription> transcriptions() const;

private:
    Reply init(const ServiceRequest& request);
    Reply store(const ServiceRequest& request);
    Reply complete(const ServiceRequest& request);
    Reply remove(const ServiceRequest& request);
    Reply transcribe(const ServiceRequest& request);

    HttpsServer& server_;
    ChatService& chats_;
    mutable std::mutex mutex_;
    std::map<std::string, Upload> uploads_;
    std::vector<std::string> order_;
    std::vector<Transcription> transcriptions_;
    std::string transcript_ = "hello from the microphone";
    nlohmann::json models_;
    std::size_t next_upload_ = 1;
};

}  // namespace mireva::testservice
