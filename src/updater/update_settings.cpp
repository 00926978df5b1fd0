/*
 * Builds update settings from the build's host and key; an empty key adds none, which leaves
 * updates disabled.
 */
#include "updater/update_settings.hpp"

#include "update_build_settings.hpp"

namespace mireva {

UpdateSettings build_update_settings() {
    UpdateSettings settings;
    settings.host = kBuildUpdateHost;
    if (!std::string_view(kBuildUpdatePublicKey).empty()) settings.trusted_keys.emplace_back(kBuildUpdatePublicKey);
    return settings;
}

}  // namespace mireva
