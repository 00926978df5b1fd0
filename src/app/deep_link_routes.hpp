#pragma once
// A deep link as it reaches the running application: the arguments of a launch (the first, or a later one
// handed over by the session bus) that are the application's URLs, the opened-URL payload made of them, and
// where each link goes. Any other process can start a launch with any arguments.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mireva {

inline constexpr std::string_view kAppUrlScheme = "com.halvoranlabs.mireva.desktop";

// The arguments that are URLs of the application's scheme, in order.
std::vector<std::string> deep_link_arguments(const std::vector<std::string>& arguments);

// The URLs of an opened-URL payload (serialised), or none when the payload must be dropped whole.
std::optional<std::vector<std::string>> deep_link_payload_urls(const nlohmann::json& payload);

enum class DeepLinkRoute { connect_link, sign_in_callback };
// A connect link has the application's scheme and exactly the host "connect"; everything else, texts that
// are not URLs included, goes to the sign-in callback, which decides what it is.
DeepLinkRoute route_deep_link(const std::string& url_text);

}  // namespace mireva
