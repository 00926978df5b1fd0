// libFuzzer target of what a page hands the application, any page's script a hostile mini-app's included: the
// message envelope posted to the host's handler, the link it asks to open outside (open_external), and the
// launch probe's answer measured in the page. No input may crash them; a message is taken only with the
// frame's token (each envelope is also tried presenting the frame's token, tokens of its shape that differ from it
// at either end, one a character short or long, and none), and what is taken is what the bridge would post for
// it; a link that may be opened is an http or https URL with a host and without credentials, and stays so written
// out; the probe's elements are few, inside the window's frame, top to bottom.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/external_links.hpp"
#include "fuzz_require.hpp"
#include "kernel/json.hpp"
#include "launch/sketch.hpp"
#include "platform/page_message.hpp"

using mireva::fuzz::require;

namespace {

constexpr std::string_view kFrameToken = "0123456789abcdef0123456789abcdef";
// Tokens a script may present that are not the frame's: of its shape but for the first or the last character, one
// character short, one long, and none.
constexpr std::array<std::string_view, 5> kWrongTokens{
    "1123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdee", "0123456789abcdef0123456789abcde",
    "0123456789abcdef0123456789abcdef0", ""};

// The envelope presenting each of the tokens in turn in place of its own: none but the frame's is taken.
void check_presented_tokens(std::string_view text) {
    auto envelope = mireva::json::parse_lenient(
        text, {.max_bytes = mireva::kMaxPageMessageBytes, .max_depth = mireva::kMaxPageMessageDepth});
    if (!envelope || !envelope->is_object()) return;
    for (const std::string_view token : kWrongTokens) {
        (*envelope)["token"] = std::string(token);
        require(!mireva::read_page_message(mireva::json::dump_compact(*envelope), kFrameToken).ok());
    }
    (*envelope)["token"] = std::string(kFrameToken);
    auto taken = mireva::read_page_message(mireva::json::dump_compact(*envelope), kFrameToken);
    // The same envelope with the frame's token fails only for what it holds besides the token.
    require(taken.ok() || taken.error() != mireva::kCallerUnknownText);
}

void check_envelope(std::string_view text) {
    check_presented_tokens(text);
    auto message = mireva::read_page_message(text, kFrameToken);
    if (!message) {
        require(message.error() == mireva::kPageMessageTooLargeText ||
                message.error() == mireva::kMalformedPageMessageText || message.error() == mireva::kCallerUnknownText);
        return;
    }
    // Taken, it presented the frame's token, as the bridge's own message does.
    auto envelope = mireva::json::parse_lenient(text);
    require(envelope.ok() && envelope->is_object() &&
            envelope->value("token", nlohmann::json()) == std::string(kFrameToken));
    // No frame holds the empty token, and a frame that holds another token does not take it.
    require(!mireva::read_page_message(text, "").ok());
    for (const std::string_view token : kWrongTokens) require(!mireva::read_page_message(text, token).ok());
    // The bridge's own message for the same call reads back the same.
    nlohmann::json posted = {{"cmd", message->command}, {"args", message->arguments}, {"token", kFrameToken}};
    auto again = mireva::read_page_message(posted.dump(), kFrameToken);
    require(again.ok() && again->command == message->command && again->arguments == message->arguments);
}

void check_external_link(std::string_view text) {
    auto url = mireva::check_external_url(text);
    if (!url) return;
    require(url->scheme() == "http" || url->scheme() == "https");
    require(url->has_host() && !url->host().empty() && url->username().empty() && url->password().empty());
    // The browser is handed the written-out form, which must pass the same check as what the page sent.
    auto opened = mireva::check_external_url(url->href());
    require(opened.ok() && opened->href() == url->href());
}

void check_probe_answer(std::string_view text) {
    using mireva::native::Rect;
    // As the capture reads the script's answer.
    const nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
    if (answer.is_discarded()) return;
    const Rect frame{-1280, 200, 1100, 788};
    const auto elements = mireva::native::launch::parse_probe(answer, frame);
    require(elements.size() <= mireva::native::launch::kMaxSketchElements);
    const double slack = 1e-6 * frame.width;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Rect& r = elements[i];
        require(r.width > 0 && r.height > 0);
        require(r.min_x() >= frame.min_x() - slack && r.max_x() <= frame.max_x() + slack);
        require(r.min_y() >= frame.min_y() - slack && r.max_y() <= frame.max_y() + slack);
        // Desktop y grows upward: the page's first element is the highest.
        if (i > 0) require(elements[i - 1].max_y() >= r.max_y() - slack);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_envelope(text);
    check_external_link(text);
    check_probe_answer(text);
    return 0;
}
