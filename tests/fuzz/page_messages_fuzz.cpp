// libFuzzer target of what a page hands the application, any page's script a hostile mini-app's included: the
// message envelope posted to the host's handler, the link it asks to open outside (open_external), and the
// launch probe's answer measured in the page. No input may crash them; a message is taken only with the
// frame's token, and what is taken is what the bridge would post for it; a link that may be opened is an http
// or https URL with a host and without credentials, and stays so written out; the probe's elements are few,
// inside the window's frame, top to bottom.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/external_links.hpp"
#include "fuzz_require.hpp"
#include "launch/sketch.hpp"
#include "platform/page_message.hpp"

using mireva::fuzz::require;

namespace {

constexpr std::string_view kFrameToken = "0123456789abcdef0123456789abcdef";

void check_envelope(std::string_view text) {
    auto message = mireva::read_page_message(text, kFrameToken);
    if (!message) {
        require(message.error() == mireva::kPageMessageTooLargeText ||
                message.error() == mireva::kMalformedPageMessageText || message.error() == mireva::kCallerUnknownText);
        return;
    }
    // No frame holds the empty token.
    require(!mireva::read_page_message(text, "").ok());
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
