#pragma once
// The open-at-login item on the Linux desktop: an XDG autostart entry in the user's configuration folder,
// which the desktop session starts at login.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/login_item.hpp"

namespace mireva::native {

inline constexpr const char* kAutostartEntryName = "com.halvoranlabs.mireva.desktop.desktop";

// $XDG_CONFIG_HOME when it is absolute, else $HOME/.config; none without either. Read on every call: the
// registration is system state and is never cached.
std::optional<std::filesystem::path> user_config_home();

// The Exec value that starts exactly this program (quoted as desktop entries quote when it needs it).
std::string desktop_exec_for(const std::filesystem::path& program);
// The program an Exec value starts, as a desktop session reads it; none when it cannot be parsed.
std::optional<std::string> desktop_exec_program(std::string_view exec);

class AutostartLoginItemService final : public LoginItemService {
public:
    AutostartLoginItemService(std::filesystem::path entry, std::filesystem::path executable);

    LoginItemStatus status() override;
    bool register_item() override;
    bool unregister_item() override;

private:
    std::filesystem::path entry_;
    std::filesystem::path executable_;
};

// Temporary sibling, flush and fsync, rename over the old file, fsync of the folder: a crash never leaves a
// torn or empty file. Missing folders are made 0700.
bool write_file_atomically(const std::filesystem::path& path, std::string_view contents, unsigned mode);

// The desktop's own startup-applications tool for XDG_CURRENT_DESKTOP (a colon-separated list), as an
// argument vector; none when no known tool is installed, and the caller opens the autostart folder instead.
std::optional<std::vector<std::string>> autostart_settings_command(
    std::string_view current_desktops,
    const std::function<std::optional<std::string>(const std::string&)>& find_program);

}  // namespace mireva::native
