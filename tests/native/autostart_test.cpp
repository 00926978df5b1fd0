// The open-at-login item over real XDG autostart entries in a temporary configuration folder, read back the
// way a desktop session reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "services/autostart.hpp"
#include "services/installed_location.hpp"
#include "temp_folder.hpp"

namespace mireva::native {
namespace {
namespace fs = std::filesystem;
using test::make_file;

// Collects the bare file names in the folder in whatever order the directory iterator yields them;
// the tests compare only against one name or none, so order never matters. A missing folder makes
// the iterator throw.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// Reads the whole file into a string; a file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the entry as the session's launcher does and waits for the program to end.
void launch_like_a_session(const fs::path& entry) {
    // GIO parses the entry exactly as a desktop session would, and returns null when it cannot
    // treat the file as a desktop entry.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << "a desktop session could not read " << entry;
    GPid pid = 0;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for waitpid below, and the capture-free lambda,
    // which converts to the plain callback GIO expects, copies the started child's pid into pid.
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; }, &pid, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error != nullptr ? error->message : "");
    ASSERT_GT(pid, 0);
    int status = 0;
    // Waiting here means the marker file is complete before the test reads it, and a non-zero exit
    // of the script fails the test.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Enabling from an installed copy writes an entry that starts exactly that copy, even from a path that
// needs quoting; disabling leaves nothing behind.
TEST(Autostart, EnableStartsThisCopyAndDisableLeavesNothing) {
    test::TempFolder root;
    const fs::path home = root.path / "home";
    const fs::path marker = root.path / "started";
    // Space, double quotes, $HOME and backticks in the folder name check that the written Exec
    // line quotes the path so it reaches the program unchanged. The script writes "$0|$#", so the
    // marker "exe|0" proves this exact copy ran with no arguments.
    const fs::path exe = home / ".local/opt/Mireva \"stable\" $HOME `x`/bin/mireva-desktop";
    make_file(exe, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > '" + marker.string() + "'\n", 0755);
    const fs::path config = home / ".config";
    const fs::path entry = config / "autostart" / kAutostartEntryName;

    AutostartLoginItemService service(entry, exe);
    // The controller decides through this predicate whether exe is an installed copy, judged by a
    // Linux install policy rooted in the temporary folder and its home.
    LoginItemController controller(&service,
                                   [&] { return is_installed_location(exe, linux_install_policy(root.path, home)); });
    // The masked status word reads 0x100 before enabling and again after disabling, and 0x101
    // while enabled.
    EXPECT_EQ(pack_status_code(controller.snapshot()) & kStatusWordMask, 0x100u);

    const LoginItemChange enabled = controller.change_registration(true);
    EXPECT_FALSE(enabled.problem.has_value());
    EXPECT_EQ(pack_status_code(enabled.snapshot) & kStatusWordMask, 0x101u);
    ASSERT_TRUE(fs::is_regular_file(entry));
    // The entry must be a regular file with mode 0644, owner read-write and everyone else
    // read-only.
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Only the entry remains in the autostart folder, so writing it left no temporary file behind.
    EXPECT_EQ(names_in(entry.parent_path()), std::vector<std::string>{kAutostartEntryName});

    launch_like_a_session(entry);
    EXPECT_EQ(read_all(marker), exe.string() + "|0");

    const LoginItemChange disabled = controller.change_registration(false);
    EXPECT_FALSE(disabled.problem.has_value());
    EXPECT_EQ(pack_status_code(disabled.snapshot) & kStatusWordMask, 0x100u);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(names_in(entry.parent_path()).empty());
}

TEST(Autostart, StatusOfEntriesFoundOnDisk) {
    test::TempFolder root;
    const fs::path program = make_file(root.path / "bin/mireva-desktop", "#!/bin/sh\n", 0755);
    const fs::path not_executable = make_file(root.path / "bin/plain-file", "", 0644);
    const std::string header = "[Desktop Entry]\nType=Application\nName=Mireva\n";
    struct Row {
        const char* name;
        std::optional<std::string> contents;  // none: no entry
        LoginItemStatus status;
    };
    const std::vector<Row> rows = {
        {"no entry", std::nullopt, LoginItemStatus::not_registered},
        {"ours", header + "Exec=" + program.string() + "\n", LoginItemStatus::enabled},
        {"a program on PATH", header + "Exec=sh -c true\n", LoginItemStatus::enabled},
        {"switched off in the session", header + "Exec=" + program.string() + "\nX-GNOME-Autostart-enabled=false\n",
         LoginItemStatus::not_registered},
        {"hidden", header + "Exec=" + program.string() + "\nHidden=true\n", LoginItemStatus::not_registered},
        {"the program is gone", header + "Exec=" + (root.path / "old/mireva-desktop").string() + "\n",
         LoginItemStatus::not_found},
        {"the program cannot run", header + "Exec=" + not_executable.string() + "\n", LoginItemStatus::not_found},
        {"no Exec", header, LoginItemStatus::not_found},
        {"unbalanced quoting", header + "Exec=\"" + program.string() + "\n", LoginItemStatus::not_found},
        {"not a desktop entry", std::string("\x01\x02 garbage without a group\n"), LoginItemStatus::error},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path entry = root.path / "autostart" / kAutostartEntryName;
        // Each row reuses the same entry path, so the previous row's file is removed first;
        // removing a file that is not there does not throw, which lets the "no entry" row start
        // empty.
        fs::remove(entry);
        if (row.contents) make_file(entry, *row.contents);
        AutostartLoginItemService service(entry, program);
        EXPECT_EQ(service.status(), row.status);
    }
}

// Hidden=true makes the entry read as not_registered even though its Exec program is gone, where
// the same missing program without Hidden reads as not_found in the table above.
TEST(Autostart, RegisteringOverAnEntryTheUserSwitchedOffEnablesIt) {
    test::TempFolder root;
    const fs::path program = make_file(root.path / "bin/mireva-desktop", "#!/bin/sh\n", 0755);
    const fs::path entry = make_file(root.path / "autostart" / kAutostartEntryName,
                                     "[Desktop Entry]\nType=Application\nExec=/gone\nHidden=true\n");
    AutostartLoginItemService service(entry, program);
    EXPECT_EQ(service.status(), LoginItemStatus::not_registered);
    EXPECT_TRUE(service.register_item());
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);
    // Registering rewrites the entry rather than appending to it, so the user's Hidden key is gone
    // and nothing else sits in the folder.
    EXPECT_EQ(read_all(entry).find("Hidden"), std::string::npos);
    EXPECT_EQ(names_in(entry.parent_path()), std::vector<std::string>{kAutostartEntryName});
}

TEST(Autostart, AFailedWriteIsAChangeFailure) {
    test::TempFolder root;
    const fs::path program = make_file(root.path / "home/.local/bin/mireva-desktop", "#!/bin/sh\n", 0755);
    // A regular file occupies the path where the autostart folder must go, so the entry cannot be
    // written there.
    make_file(root.path / "config/autostart", "a file where the folder should be");
    AutostartLoginItemService service(root.path / "config/autostart" / kAutostartEntryName, program);
    LoginItemController controller(&service, [] { return true; });
    const LoginItemChange change = controller.change_registration(true);
    EXPECT_EQ(change.problem, LoginItemProblem::change_failed);
    EXPECT_EQ(change.snapshot.status, LoginItemStatus::error);
    // A failed change leaves the blocking file untouched and reports the error status together
    // with change_failed.
    EXPECT_EQ(read_all(root.path / "config/autostart"), "a file where the folder should be");
}

TEST(Autostart, AtomicWriteReplacesWholeAndMakesPrivateFolders) {
    test::TempFolder root;
    const fs::path file = root.path / "new/deeper/entry.desktop";
    // The first version is longer than the second, so reading back exactly "second\n" shows the
    // file was replaced whole rather than overwritten in place, which would leave the tail of the
    // first version.
    ASSERT_TRUE(write_file_atomically(file, "first version, longer than the second\n", 0644));
    ASSERT_TRUE(write_file_atomically(file, "second\n", 0644));
    EXPECT_EQ(read_all(file), "second\n");
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"entry.desktop"});
    // Folders the write has to create get mode 0700, and only the entry itself is left in its
    // folder.
    EXPECT_EQ(fs::status(root.path / "new").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(Autostart, ExecQuotingRoundTrips) {
    // Each path carries one character that Exec quoting or field codes treat specially: space,
    // quote, $, backtick, backslash, % and tab.
    for (const std::string path : {"/opt/mireva-desktop/bin/mireva-desktop", "/home/a b/bin/m", "/x/\"q\"/m",
                                   "/x/$HOME/`id`/m", "/x/back\\slash/m", "/x/100%/m", "/x/tab\there/m"}) {
        EXPECT_EQ(desktop_exec_program(desktop_exec_for(path)), path) << desktop_exec_for(path);
    }
    // A path with nothing to quote is written as it stands.
    EXPECT_EQ(desktop_exec_for("/opt/mireva-desktop/bin/mireva-desktop"), "/opt/mireva-desktop/bin/mireva-desktop");
    // Only the first word names the program: the %u field code and a trailing flag are dropped, an
    // unterminated quote yields no program, and so does an empty line.
    EXPECT_EQ(desktop_exec_program("/usr/bin/mireva %u"), "/usr/bin/mireva");
    EXPECT_EQ(desktop_exec_program("\"/a b/c\" --flag"), "/a b/c");
    EXPECT_EQ(desktop_exec_program("\"/unterminated"), std::nullopt);
    EXPECT_EQ(desktop_exec_program(""), std::nullopt);
}

TEST(Autostart, SettingsToolOfTheCurrentDesktop) {
    // Builds a lookup that finds a program at /usr/bin/<name> only when the row lists it as
    // installed.
    const auto find_only = [](std::vector<std::string> installed) {
        return [installed](const std::string& name) -> std::optional<std::string> {
            for (const std::string& program : installed) {
                if (program == name) return "/usr/bin/" + name;
            }
            return std::nullopt;
        };
    };
    struct Row {
        const char* desktops;
        std::vector<std::string> installed;
        std::optional<std::vector<std::string>> argv;
    };
    // Desktops is a colon-separated list: an unknown first name falls through to the next one,
    // GNOME prefers gnome-session-properties over gnome-tweaks, KDE adds the kcm_autostart
    // argument, and KDE does not borrow gnome-tweaks, so no tool or no desktop yields none.
    const std::vector<Row> rows = {
        {"GNOME",
         {"gnome-session-properties", "gnome-tweaks"},
         std::vector<std::string>{"/usr/bin/gnome-session-properties"}},
        {"ubuntu:GNOME", {"gnome-tweaks"}, std::vector<std::string>{"/usr/bin/gnome-tweaks"}},
        {"XFCE",
         {"xfce4-session-settings", "gnome-tweaks"},
         std::vector<std::string>{"/usr/bin/xfce4-session-settings"}},
        {"KDE", {"systemsettings"}, std::vector<std::string>{"/usr/bin/systemsettings", "kcm_autostart"}},
        {"MATE", {"mate-session-properties"}, std::vector<std::string>{"/usr/bin/mate-session-properties"}},
        {"Unknown:XFCE", {"xfce4-session-settings"}, std::vector<std::string>{"/usr/bin/xfce4-session-settings"}},
        {"GNOME", {}, std::nullopt},
        {"KDE", {"gnome-tweaks"}, std::nullopt},
        {"", {"gnome-tweaks"}, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(autostart_settings_command(row.desktops, find_only(row.installed)), row.argv) << row.desktops;
    }
}

}  // namespace
}  // namespace mireva::native
