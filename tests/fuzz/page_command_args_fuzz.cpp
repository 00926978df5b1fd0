// libFuzzer target of a page command's arguments as the core reads them: the page's JSON (read the lenient way,
// as the page bridge reads its messages), typed reading into a command's struct key by key, and the API request
// of `cloud_request` and the guest's requests. No input may crash them; a refusal names the command and ends the
// reading; what was read is what the page sent; an API request's JSON form reads back as the same request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_request.hpp"
#include "commands/command_args.hpp"
#include "fuzz_require.hpp"
#include "kernel/json.hpp"

using mireva::fuzz::require;

namespace {

using mireva::ApiRequest;
using mireva::CommandArgs;

bool same_request(const ApiRequest& a, const ApiRequest& b) {
    return a.method == b.method && a.path == b.path && a.body == b.body;
}

// Reads one API request and, when it is one, its JSON form again.
void check_api_request(const nlohmann::json& value) {
    auto request = mireva::read_api_request(value);
    if (!request) {
        require(!request.error().empty());
        return;
    }
    const nlohmann::json form = mireva::api_request_json(*request);
    auto again = mireva::read_api_request(form);
    require(again.ok() && same_request(*again, *request));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = mireva::json::parse_lenient(text, {.max_bytes = 1u << 16, .max_depth = 64});
    if (!parsed) return 0;
    const nlohmann::json& args = *parsed;

    CommandArgs in("fuzzed", args);
    std::string name;
    std::optional<std::string> label;
    std::uint64_t epoch = 0;
    bool flag = false;
    std::vector<std::string> ids;
    nlohmann::json record;
    ApiRequest request;
    std::string mode;
    in.read("name", name);
    in.read("label", label);
    in.read("sessionEpoch", epoch);
    in.read("flag", flag);
    in.read("ids", ids);
    in.read("record", record);
    mireva::read_arg(in, "request", request);
    in.read_one_of("mode", mode, {"light", "dark"});

    const nlohmann::json& read = in.as_read();
    if (in.refusal()) {
        const std::string& refusal = *in.refusal();
        require(refusal.rfind("Command fuzzed ", 0) == 0 && refusal.back() == '.');
        require(read.size() < 8);  // the reading ended at the refusal
    } else {
        require(args.is_object() && read.size() == 8);
        require(read["name"] == args["name"] && read["sessionEpoch"] == args["sessionEpoch"]);
        require(read["flag"] == args["flag"] && read["ids"] == args["ids"] && read["record"] == args["record"]);
        require(mode == "light" || mode == "dark");
        require(label ? args["label"] == *label : (!args.contains("label") || args["label"].is_null()));
        require(mireva::json::as_u64(args["sessionEpoch"]) == epoch);
        ApiRequest direct = *mireva::read_api_request(args["request"]);
        require(same_request(direct, request));
    }
    // Every value read is the page's own.
    for (const auto& [key, value] : read.items()) {
        if (key == "request" || key == "label") continue;
        require(args.contains(key) && args[key] == value);
    }

    check_api_request(args);
    if (args.is_object() && args.contains("request")) check_api_request(args["request"]);
    return 0;
}
