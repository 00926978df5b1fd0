#pragma once
// A refusal as the hosted service words it: a JSON object whose "message" the pages show.

#include <string>

#include <nlohmann/json.hpp>

#include "testservice/https_server.hpp"

namespace mireva::testservice {

inline Reply error_reply(int status, const std::string& message) {
    return Reply::json(status, nlohmann::json{{"message", message}}.dump());
}

}  // namespace mireva::testservice
