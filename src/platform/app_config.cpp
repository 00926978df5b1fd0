#include "platform/app_config.hpp"

// app_config() itself is generated from config/app.json by tools/asset_pack.

namespace mireva {

std::string SemanticVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace mireva
