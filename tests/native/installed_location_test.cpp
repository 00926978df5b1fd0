// Where a copy counts as installed for an open-at-login item, on a fake file system root: the Linux rule
// and the application-bundle rule the service's other clients use, through the same function.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "services/installed_location.hpp"
#include "temp_folder.hpp"

namespace mireva::native {
namespace {
namespace fs = std::filesystem;
using test::make_file;

// One expectation per row. Its name is printed with a failure, so a broken row is named directly.
struct LocationRow {
    const char* name;
    std::string target;  // below the fake root
    bool installed;
};

TEST(InstalledLocation, LinuxRows) {
    test::TempFolder root;
    const fs::path r = root.path;
    const fs::path home = r / "home/ana";
    const std::string exe = "mireva-desktop/bin/mireva-desktop";
    // Every place gets the same relative program path, an executable script, so the rows differ
    // only in the folder that holds it.
    for (const char* place : {"usr/lib/", "opt/", "home/ana/.local/opt/", "home/ana/Downloads/", "tmp/x/", "var/tmp/",
                              "media/usb/", "mnt/disk/", "run/media/ana/usb/", "opt/.mount_Mir3x/",
                              "home/ana/.local/src/mireva/build/", "opt/elsewhere/"}) {
        make_file(r / place / exe, "#!/bin/sh\n", 0755);
    }
    // This build folder lies under ~/.local, where a copy otherwise counts as installed. It alone
    // is given a CMakeCache.txt.
    make_file(r / "home/ana/.local/src/mireva/build/CMakeCache.txt");
    fs::create_directories(r / "usr/bin");
    // Both links sit in usr/bin, yet their rows expect different answers, so a link is judged by
    // the place it resolves to.
    fs::create_symlink(r / "home/ana/.local/opt" / exe, r / "usr/bin/mireva-link-to-home");
    fs::create_symlink(r / "home/ana/Downloads" / exe, r / "usr/bin/mireva-link-to-downloads");
    // A directory at a plausible install place checks that only a program counts, not any existing
    // path.
    fs::create_directories(r / "opt/folder-named-like-a-program");

    const std::vector<LocationRow> rows = {
        {"under /usr", "usr/lib/" + exe, true},
        {"under /opt", "opt/" + exe, true},
        {"under ~/.local", "home/ana/.local/opt/" + exe, true},
        {"a link into ~/.local", "usr/bin/mireva-link-to-home", true},
        {"Downloads", "home/ana/Downloads/" + exe, false},
        {"a link into Downloads", "usr/bin/mireva-link-to-downloads", false},
        {"/tmp", "tmp/x/" + exe, false},
        {"/var/tmp", "var/tmp/" + exe, false},
        {"/media", "media/usb/" + exe, false},
        {"/mnt", "mnt/disk/" + exe, false},
        {"/run/media", "run/media/ana/usb/" + exe, false},
        {"an AppImage mount", "opt/.mount_Mir3x/" + exe, false},
        {"a build folder", "home/ana/.local/src/mireva/build/" + exe, false},
        {"missing", "opt/nothing/bin/mireva-desktop", false},
        {"a folder, not a program", "opt/folder-named-like-a-program", false},
    };
    // The policy is built from the fake root and home, so no row depends on the real machine's
    // folders.
    const InstallPolicy policy = linux_install_policy(r, home);
    for (const LocationRow& row : rows) {
        EXPECT_EQ(is_installed_location(r / row.target, policy), row.installed) << row.name;
    }
}

TEST(InstalledLocation, BundleRows) {
    test::TempFolder root;
    const fs::path r = root.path;
    for (const char* bundle :
         {"Applications/Mireva.app", "Applications/Work/Mireva.app", "Users/ana/Downloads/Mireva.app",
          "Volumes/Mireva/Mireva.app", "Applications/AppTranslocation/X/Mireva.app",
          "Users/ana/Applications/Mireva.app", "Applications/Mireva.APP", "Applications/Mireva"}) {
        // A Contents/MacOS folder gives each bundle the usual bundle layout. The entry without the
        // .app ending gets it too, so only the name sets it apart.
        fs::create_directories(r / bundle / "Contents/MacOS");
    }
    // A plain file with the .app ending checks that the name alone is not enough.
    make_file(r / "Applications/Plain.app");
    // The home folder is reached through a link, and the bundle through another one.
    fs::create_directories(r / "links");
    // The policy is given the linked home while the bundle link resolves into
    // Users/ana/Applications. The ~/Applications row passes only if links are resolved on both
    // sides before comparing.
    fs::create_symlink(r / "Users/ana", r / "home-link");
    fs::create_symlink(r / "Users/ana/Applications/Mireva.app", r / "links/Mireva.app");
    // The link sits in Applications but resolves into a mounted volume, and its row expects false.
    fs::create_symlink(r / "Volumes/Mireva/Mireva.app", r / "Applications/FromImage.app");

    const std::vector<LocationRow> rows = {
        {"in Applications", "Applications/Mireva.app", true},
        {"one level deeper", "Applications/Work/Mireva.app", true},
        {"in ~/Applications through a link", "links/Mireva.app", true},
        {"upper-case extension", "Applications/Mireva.APP", true},
        {"Downloads", "Users/ana/Downloads/Mireva.app", false},
        {"a mounted disk image", "Volumes/Mireva/Mireva.app", false},
        {"a link in Applications to a disk image", "Applications/FromImage.app", false},
        {"translocated", "Applications/AppTranslocation/X/Mireva.app", false},
        {"not a bundle", "Applications/Mireva", false},
        {"a file, not a folder", "Applications/Plain.app", false},
        {"the Applications folder itself", "Applications", false},
    };
    const InstallPolicy policy = bundle_install_policy(r, r / "home-link");
    for (const LocationRow& row : rows) {
        EXPECT_EQ(is_installed_location(r / row.target, policy), row.installed) << row.name;
    }
}

}  // namespace
}  // namespace mireva::native
