#pragma once
// Everything the application knows about itself before it starts, fixed at build time from config/ and
// web/dist. Nothing in it changes at run time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mireva {

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string text() const;
};

struct AppConfig {
    std::string product_name;  // "Mireva"
    std::string version_text;  // "0.1.2"
    SemanticVersion version;
    std::string identifier;                  // "com.halvoranlabs.mireva.desktop"
    std::optional<std::string> build_label;  // none in this configuration
    std::string content_security_policy;     // the main policy, as written
    std::vector<std::string> enabled_capabilities;
    std::vector<std::string> deep_link_schemes;
    // Package information the application reports about itself.
    std::string authors;
    std::string description;
    std::string package_name;
};

// The record, built once (the first call) and read-only afterwards.
const AppConfig& app_config();

// The scheme and host of the application origin that serves the embedded pages.
inline constexpr std::string_view kAppScheme = "mireva-app";
inline constexpr std::string_view kAppHost = "localhost";
// The page every application window loads.
inline constexpr std::string_view kAppIndexUrl = "mireva-app://localhost/index.html";
// The private scheme of hosted mini-app windows.
inline constexpr std::string_view kFennelwickScheme = "fennelwick";

}  // namespace mireva
