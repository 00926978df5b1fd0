/*
 * Manages an XDG autostart desktop entry for the login item: register_item writes the entry
 * atomically with an Exec line built from the executable, unregister_item deletes it, and status
 * reads it back through GKeyFile. An Exec value passes through two layers: the key file's string
 * escaping, then the launcher's field codes and shell quoting. desktop_exec_for and
 * escape_entry_value encode in that order, and GKeyFile unescaping followed by
 * desktop_exec_program decodes in reverse. The service keeps no state beyond its two paths, so
 * every status call reads the file anew. autostart_settings_command separately picks the current
 * desktop's startup settings tool.
 */
#include "services/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mireva::native {
namespace fs = std::filesystem;
namespace {

// Lets std::unique_ptr free the key file on every return path of status.
struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

// Desktop entry string values escape backslashes and control characters.
std::string escape_entry_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // Spaces, quotes and all other bytes pass through here; quoting them for the launcher
            // is desktop_exec_for's job, and register_item applies it before this escaping.
            default: out += c;
        }
    }
    return out;
}

bool is_runnable(const std::string& program) {
    if (program.empty()) return false;
    std::string path = program;
    // A bare name is looked up in PATH, as the launcher would do. A name with a slash is checked
    // as given, so a relative one resolves against the current directory.
    if (program.find('/') == std::string::npos) {
        gchar* found = g_find_program_in_path(program.c_str());
        if (found == nullptr) return false;
        path = found;
        g_free(found);
    }
    struct stat st {};
    // Needs a regular file that the current user may execute; a directory with the execute bit is
    // refused.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool fsync_folder(const fs::path& folder) {
    // O_DIRECTORY makes a non-folder fail here. Syncing the folder makes a rename or unlink in it
    // survive a crash.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::optional<fs::path> user_config_home() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only absolute values count: a relative XDG_CONFIG_HOME is ignored and HOME is tried instead.
    if (config != nullptr && config[0] == '/') return fs::path(config);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return fs::path(home) / ".config";
    return std::nullopt;
}

std::string desktop_exec_for(const fs::path& program) {
    const std::string path = program.string();
    // A path made only of these characters needs no quoting; for example, /usr/bin/mireva is
    // returned as it is.
    const bool plain = path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+-") ==
                       std::string::npos;
    if (plain) return path;
    std::string quoted = "\"";
    for (char c : path) {
        // Inside double quotes these four characters keep a shell meaning, so each gets a
        // backslash. For example, /opt/My App/a$b becomes "/opt/My App/a\$b".
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';  // a lone '%' starts a field code
    }
    return quoted + "\"";
}

std::optional<std::string> desktop_exec_program(std::string_view exec) {
    // As the session's launcher does: field codes first ("%%" is a '%'), then shell-style quoting.
    std::string expanded;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        // A '%' with a following character is a field code and is dropped together with that
        // character. For example, "/opt/x %U" parses as /opt/x, while "100%%" keeps one '%'. A
        // lone '%' at the very end stays as text.
        if (exec[i] == '%' && i + 1 < exec.size()) {
            if (exec[i + 1] == '%') expanded += '%';
            ++i;
            continue;
        }
        expanded += exec[i];
    }
    gchar** argv = nullptr;
    // Unbalanced quotes make parsing fail, and the result is then none.
    if (!g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) return std::nullopt;
    std::optional<std::string> program;
    if (argv[0] != nullptr) program = argv[0];
    g_strfreev(argv);
    return program;
}

AutostartLoginItemService::AutostartLoginItemService(fs::path entry, fs::path executable)
    : entry_(std::move(entry)), executable_(std::move(executable)) {}

LoginItemStatus AutostartLoginItemService::status() {
    std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
    GError* error = nullptr;
    // A missing file means the item was never registered; any other load failure, such as an
    // unreadable or malformed file, is reported as error.
    if (!g_key_file_load_from_file(file.get(), entry_.c_str(), G_KEY_FILE_NONE, &error)) {
        const bool absent = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        g_error_free(error);
        return absent ? LoginItemStatus::not_registered : LoginItemStatus::error;
    }
    const char* group = G_KEY_FILE_DESKTOP_GROUP;
    // Hidden or switched off in the session's settings: the entry is there, but nothing starts at login.
    if (g_key_file_get_boolean(file.get(), group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr) ||
        (g_key_file_has_key(file.get(), group, "X-GNOME-Autostart-enabled", nullptr) &&
         !g_key_file_get_boolean(file.get(), group, "X-GNOME-Autostart-enabled", nullptr))) {
        return LoginItemStatus::not_registered;
    }
    // g_key_file_get_string undoes the key file's escaping, which yields the Exec value that
    // desktop_exec_program expects.
    gchar* exec = g_key_file_get_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    if (exec == nullptr) return LoginItemStatus::not_found;
    const std::optional<std::string> program = desktop_exec_program(exec);
    g_free(exec);
    // An entry whose program was moved or deleted counts as not_found, so enabling the item again
    // rewrites the entry.
    return program && is_runnable(*program) ? LoginItemStatus::enabled : LoginItemStatus::not_found;
}

bool AutostartLoginItemService::register_item() {
    const std::string contents =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Mireva\n"
        "Comment=Mireva workspace desktop\n"
        "Exec=" +
        escape_entry_value(desktop_exec_for(executable_)) +
        "\n"
        "Terminal=false\n"
        "StartupWMClass=com.halvoranlabs.mireva.desktop\n"
        "X-GNOME-Autostart-enabled=true\n";
    // Replaces any existing entry, including a hidden or switched-off one; mode 0644 keeps the
    // file readable to the session.
    return write_file_atomically(entry_, contents, 0644);
}

bool AutostartLoginItemService::unregister_item() {
    // A missing entry already counts as unregistered, and the folder is then not synced; any other
    // unlink failure is reported.
    if (::unlink(entry_.c_str()) != 0) return errno == ENOENT;
    return fsync_folder(entry_.parent_path());
}

bool write_file_atomically(const fs::path& path, std::string_view contents, unsigned mode) {
    const fs::path folder = path.parent_path();
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;
    // The temporary file sits in the same folder, so the rename stays on one file system and is
    // atomic. mkostemp replaces the six X's with a unique suffix.
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp creates the file with mode 0600, so the requested mode is set explicitly.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    for (std::size_t done = 0; ok && done < contents.size();) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        // An interrupted write is retried; a zero-byte or failed write ends the loop as a failure.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close runs even after an earlier failure, so the descriptor is released, and its own error
    // also counts as a failure.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    // On any failure the temporary file is removed and the old file, if there is one, stays as it
    // was.
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    return fsync_folder(folder);
}

std::optional<std::vector<std::string>> autostart_settings_command(
    std::string_view current_desktops,
    const std::function<std::optional<std::string>(const std::string&)>& find_program) {
    struct Tool {
        const char* desktop;
        std::vector<std::string> argv;
    };
    // Order matters: within one desktop the first installed tool wins, so GNOME prefers
    // gnome-session-properties to gnome-tweaks.
    static const std::vector<Tool> tools = {
        {"GNOME", {"gnome-session-properties"}},      {"GNOME", {"gnome-tweaks"}},
        {"Unity", {"gnome-session-properties"}},      {"XFCE", {"xfce4-session-settings"}},
        {"MATE", {"mate-session-properties"}},        {"X-Cinnamon", {"cinnamon-session-properties"}},
        {"KDE", {"systemsettings", "kcm_autostart"}}, {"LXQt", {"lxqt-config-session"}},
    };
    std::size_t start = 0;
    // Using <= also visits the segment after a trailing colon and the single empty segment of an
    // empty list; empty names match no tool. For example, "ubuntu:GNOME" skips ubuntu and then
    // tries the GNOME tools, and an earlier desktop in the list takes precedence.
    while (start <= current_desktops.size()) {
        std::size_t end = current_desktops.find(':', start);
        if (end == std::string_view::npos) end = current_desktops.size();
        const std::string_view desktop = current_desktops.substr(start, end - start);
        for (const Tool& tool : tools) {
            if (desktop != tool.desktop) continue;
            if (std::optional<std::string> program = find_program(tool.argv[0])) {
                std::vector<std::string> argv = tool.argv;
                // Only the program is replaced by its resolved path; extra arguments such as
                // kcm_autostart are kept.
                argv[0] = *program;
                return argv;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace mireva::native
