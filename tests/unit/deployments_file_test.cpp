// The saved deployment list: how start-up reads deployments.json (strict per file, lenient per entry, never
// writing), the exact form it is saved in, and that a save replaces the file whole or not at all.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deployments/deployments.hpp"
#include "kernel/text.hpp"
#include "platform/replace_file.hpp"
#include "support/fake_native.hpp"

namespace mireva {
namespace {

namespace fs = std::filesystem;

// Checks the saved deployment list through load_deployments, serialize_deployments_file,
// write_deployments_file and replace_file, each test in its own temporary folder. A test writes or
// saves a deployments.json, loads it against a fixed built-in URL, and compares the list, the
// selection and the file's exact bytes. Saves go through a .tmp file beside the target, so the
// tests also check what a failed save or a crash leaves there. An unreadable list is moved aside
// under numbered .unreadable names by the first save, and the native fake's log is read to see
// where it went.
const Url kBuiltIn = *Url::parse("https://api.mireva.test/");
// Lowercase ids in UUID form; the normalisation test shows that an upper-case spelling of
// kWorkspace2 counts as a different id.
constexpr const char* kWorkspace1 = "0b7e9d3c-5a41-4f2e-8c6d-1e2f3a4b5c6d";
constexpr const char* kWorkspace2 = "9c8b7a6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

class DeploymentsFileTest : public ::testing::Test {
protected:
    DeploymentsFileTest() {
        // The process id and the test name keep parallel test processes and separate tests apart;
        // the folder is removed first in case an earlier run left it behind.
        folder = fs::temp_directory_path() / ("mireva-deployments-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        file = folder / "deployments.json";
    }
    // Removes kept .unreadable copies and .tmp files too, so no test sees another's leftovers.
    ~DeploymentsFileTest() override { fs::remove_all(folder); }

    void write(const std::string& text) const {
        // Truncates so that a shorter text fully replaces a longer one from an earlier loop pass;
        // binary mode keeps bytes such as the byte-order mark and 0xFF exactly as given.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The list and selection as they are, written the way a change writes them.
    static Result<void> save(Deployments& deployments) {
        // The tests compare the file against serialize_deployments_file of the same list and
        // selection, so this is the exact text a successful save must leave.
        return write_deployments_file(deployments, serialize_deployments_file(deployments.list, deployments.selected));
    }
    static std::vector<std::string> urls(const Deployments& deployments) {
        // Hrefs in list order, so a whole list is compared in one expectation.
        std::vector<std::string> out;
        for (const auto& entry : deployments.list) out.push_back(entry.url.href());
        return out;
    }

    fs::path folder;
    fs::path file;
};

TEST_F(DeploymentsFileTest, ReadsEntriesOneByOneAndTheSelection) {
    write(R"({
  "extra": {"ignored": [1, 2]},
  "deployments": [
    {"url": "https://api.mireva.test/", "name": "Renamed", "workspaces": [{"id": ")" +
          std::string(kWorkspace1) + R"(", "name": "Studio"}]},
    {"url": "https://Team.Example:8443", "name": "  Team\u0007 One ", "workspaces": []},
    {"url": "http://plain.example/", "name": "Plain"},
    {"url": "https://team.example:8443/", "name": "Second copy"},
    {"url": "https://blank.example/", "name": " \u0001 "},
    {"url": "https://long.example/", "name": ")" +
          std::string(70, 'n') + R"(", "other": true}
  ],
  "selected": "https://team.example:8443/"
})");
    auto deployments = load_deployments(kBuiltIn, file);
    // Dropping bad entries does not mark the file unreadable; only a file that fails as a whole
    // does.
    EXPECT_FALSE(deployments->file_unreadable);
    EXPECT_EQ(urls(*deployments), (std::vector<std::string>{"https://api.mireva.test/", "https://team.example:8443/",
                                                            "https://long.example/"}));
    EXPECT_EQ(deployments->list[0].name, "Mireva");  // the built-in entry keeps its name, takes the workspaces
    ASSERT_EQ(deployments->list[0].workspaces.size(), 1u);
    EXPECT_EQ(deployments->list[0].workspaces[0].name, "Studio");
    EXPECT_EQ(deployments->list[1].name, "Team One");
    // The 70-character name is cut to its first 64 characters.
    EXPECT_EQ(deployments->list[2].name, std::string(64, 'n'));
    EXPECT_EQ(deployments->selected.href(), "https://team.example:8443/");
}

TEST_F(DeploymentsFileTest, KeepsTheBuiltInAndTheFirstNineteen) {
    // Entries d0 to d24 follow the built-in one; the list keeps the built-in plus d0 to d18,
    // twenty entries, so d24 never makes it in.
    std::string text = R"({"selected": "https://d24.example/", "deployments": [)";
    for (int i = 0; i < 25; ++i) {
        text += std::string(i ? "," : "") + R"({"url": "https://d)" + std::to_string(i) + R"(.example/", "name": "D"})";
    }
    write(text + "]}");
    auto deployments = load_deployments(kBuiltIn, file);
    ASSERT_EQ(deployments->list.size(), kMaxDeployments);
    EXPECT_EQ(deployments->list.back().url.href(), "https://d18.example/");
    // The selected one was dropped with the overflow: the built-in one is selected.
    EXPECT_EQ(deployments->selected.href(), kBuiltIn.href());
}

TEST_F(DeploymentsFileTest, AMalformedFileLoadsAsEmptyIsReportedAndStaysByteIdentical) {
    const std::string entry = R"({"url": "https://a.example/", "name": "A"})";
    // Every text here must fail as a whole: a key given twice is refused at each level, a required
    // name missing or the wrong JSON type anywhere rejects the file, and a leading byte-order
    // mark, invalid UTF-8 or an empty file count as malformed too.
    const std::vector<std::string> malformed = {
        R"({"deployments": [)" + entry + R"(,]})",                                     // trailing comma
        R"({"deployments": [)" + entry + R"(]} x)",                                    // data after the object
        R"({"selected": "https://a.example/", "selected": null, "deployments": []})",  // key given twice
        R"({"deployments": [{"url": "https://a.example/", "url": "https://a.example/", "name": "A"}]})",
        R"({"deployments": [{"url": "https://a.example/", "name": "A", "workspaces": [{"id": "x", "name": "y", "name": "z"}]}]})",
        R"({"deployments": [{"url": "https://a.example/"}]})",  // name missing
        R"({"deployments": [{"url": 7, "name": "A"}]})",        // wrong types
        R"({"deployments": [{"url": "https://a.example/", "name": null}]})",
        R"({"deployments": {"url": "https://a.example/", "name": "A"}})",
        R"({"deployments": [{"url": "https://a.example/", "name": "A", "workspaces": {}}]})",
        R"({"deployments": [{"url": "https://a.example/", "name": "A", "workspaces": [{"id": 1, "name": "y"}]}]})",
        R"({"selected": 3, "deployments": []})",
        R"([])",
        "\xEF\xBB\xBF{}",                                                              // byte-order mark
        "{\"deployments\": [{\"url\": \"https://a.example/\", \"name\": \"\xFF\"}]}",  // invalid UTF-8
        "",
    };
    for (const auto& text : malformed) {
        write(text);
        auto deployments = load_deployments(kBuiltIn, file);
        // Each malformed text falls back to only the built-in deployment, selected, and sets
        // file_unreadable.
        EXPECT_TRUE(deployments->file_unreadable) << text;
        EXPECT_EQ(urls(*deployments), std::vector<std::string>{kBuiltIn.href()}) << text;
        EXPECT_EQ(deployments->selected.href(), kBuiltIn.href()) << text;
        // Loading never writes, so the unreadable bytes stay until a save moves them aside.
        EXPECT_EQ(read(file), text) << "the file changed on reading";
    }
}

TEST_F(DeploymentsFileTest, AMissingFileOrFolderIsNotReported) {
    // A missing file and no path at all are ordinary first-run states: not reported, and loading
    // creates nothing.
    EXPECT_FALSE(load_deployments(kBuiltIn, file)->file_unreadable);
    EXPECT_FALSE(load_deployments(kBuiltIn, std::nullopt)->file_unreadable);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(DeploymentsFileTest, SavesTheFixedPrettyFormatThatReadsBackTheSame) {
    auto deployments = load_deployments(kBuiltIn, file);
    deployments->list.push_back(DeploymentEntry{*Url::parse("https://team.example:8443/"),
                                                "Q\"uote\\ \xE2\x9C\x93\x01",
                                                {{kWorkspace1, "Studio"}, {kWorkspace2, "Lab"}}});
    deployments->selected = deployments->list.back().url;
    ASSERT_TRUE(save(*deployments).ok());
    EXPECT_EQ(read(file), std::string(R"({
  "selected": "https://team.example:8443/",
  "deployments": [
    {
      "url": "https://api.mireva.test/",
      "name": "Mireva",
      "workspaces": []
    },
    {
      "url": "https://team.example:8443/",
      "name": "Q\"uote\\ )") + "\xE2\x9C\x93" +
                              R"(\u0001",
      "workspaces": [
        {
          "id": "0b7e9d3c-5a41-4f2e-8c6d-1e2f3a4b5c6d",
          "name": "Studio"
        },
        {
          "id": "9c8b7a6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d",
          "name": "Lab"
        }
      ]
    }
  ]
})");
    // A successful save renames the temporary file away, leaving nothing beside the list.
    EXPECT_FALSE(fs::exists(folder / "deployments.json.tmp"));

    auto again = load_deployments(kBuiltIn, file);
    // Reading the saved text back gives the same URLs, selection and workspaces.
    EXPECT_EQ(urls(*again), urls(*deployments));
    EXPECT_EQ(again->selected, deployments->selected);
    EXPECT_EQ(again->list[1].workspaces, deployments->list[1].workspaces);
}

TEST_F(DeploymentsFileTest, ASaveRecreatesTheFolderAndAFailedOneLeavesItsTemporaryFileForTheNext) {
    const auto nested = folder / "gone" / "deeper" / "deployments.json";
    // The parent folders do not exist yet; the save must create them.
    auto deployments = load_deployments(kBuiltIn, nested);
    ASSERT_TRUE(save(*deployments).ok());
    EXPECT_TRUE(fs::exists(nested));

    // A folder where the file should be: the rename fails (even for root, unlike a read-only folder).
    auto blocked = load_deployments(kBuiltIn, file);
    // A folder named deployments.json stands where the file goes.
    fs::create_directories(file);
    auto failed = save(*blocked);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), kDeploymentsSaveFailedText);
    const auto temporary = folder / "deployments.json.tmp";
    // The failed save still wrote the whole serialized text to the temporary file, which is left
    // in place.
    EXPECT_EQ(read(temporary), serialize_deployments_file(blocked->list, blocked->selected));

    fs::remove(file);
    // Appending makes the stale temporary file longer than the new text, so the exact match below
    // shows the next save truncates it instead of writing over its start.
    std::ofstream(temporary, std::ios::app) << std::string(10000, 'x');  // longer than the next text
    ASSERT_TRUE(save(*blocked).ok());
    EXPECT_EQ(read(file), serialize_deployments_file(blocked->list, blocked->selected));
    EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(DeploymentsFileTest, TheFirstSaveKeepsAnUnreadableFileBesideTheNewListOnce) {
    test::reset_native_fake();
    const std::string broken = R"({"deployments": [{"url": "https://a.example/", "name": "A"},]})";
    write(broken);
    const fs::path kept = folder / "deployments.json.unreadable";
    // Without a number the kept copy is named deployments.json.unreadable.
    EXPECT_EQ(unreadable_copy_path(file), kept);
    auto deployments = load_deployments(kBuiltIn, file);
    ASSERT_TRUE(deployments->file_unreadable);

    ASSERT_TRUE(save(*deployments).ok());
    // The first save after an unreadable load moves the broken bytes aside before writing the new
    // list.
    EXPECT_EQ(read(kept), broken);
    EXPECT_EQ(read(file), serialize_deployments_file(deployments->list, deployments->selected));
    bool logged = false;
    // The fake is reset at the start of the test, so only this save's lines are searched.
    for (const auto& line : test::native_log_lines()) {
        logged = logged || line.text == "The unreadable deployment list was kept as " + kept.string();
    }
    EXPECT_TRUE(logged) << "the log says where the list went";

    // Later saves replace only the new file; the kept one stays as it is.
    deployments->list.push_back(DeploymentEntry{*Url::parse("https://b.example/"), "B", {}});
    ASSERT_TRUE(save(*deployments).ok());
    EXPECT_EQ(read(kept), broken);
    // The file is readable now, so the load gives the built-in entry plus b.
    EXPECT_EQ(urls(*load_deployments(kBuiltIn, file)),
              (std::vector<std::string>{kBuiltIn.href(), "https://b.example/"}));

    // A readable file is never moved aside.
    auto readable = load_deployments(kBuiltIn, file);
    ASSERT_FALSE(readable->file_unreadable);
    ASSERT_TRUE(save(*readable).ok());
    EXPECT_EQ(read(kept), broken);
}

TEST_F(DeploymentsFileTest, ALaterUnreadableFileIsKeptUnderTheNextFreeNameAndNoKeptFileIsReplaced) {
    // Runs one after the other, each finding a list it cannot read: every one of them stays.
    const std::vector<std::string> broken{"{not json", R"({"deployments": 7})", R"({"selected": 1, "deployments": []})",
                                          "{also not json"};
    // Something else under a kept name (a folder the user made) is left alone and skipped.
    fs::create_directories(unreadable_copy_path(file, 2) / "in-the-way");
    const std::vector<fs::path> expected{
        folder / "deployments.json.unreadable", folder / "deployments.json.unreadable.1",
        folder / "deployments.json.unreadable.3", folder / "deployments.json.unreadable.4"};
    for (std::size_t run = 0; run < broken.size(); ++run) {
        test::reset_native_fake();
        write(broken[run]);
        auto deployments = load_deployments(kBuiltIn, file);
        ASSERT_TRUE(deployments->file_unreadable) << broken[run];
        ASSERT_TRUE(save(*deployments).ok()) << "run " << run;
        EXPECT_EQ(read(file), serialize_deployments_file(deployments->list, deployments->selected));
        bool logged = false;
        for (const auto& line : test::native_log_lines()) {
            logged = logged || line.text == "The unreadable deployment list was kept as " + expected[run].string();
        }
        EXPECT_TRUE(logged) << "run " << run << ": the log names where the list went";
        // Every earlier copy still holds its own run's bytes, so no kept name is ever reused.
        for (std::size_t earlier = 0; earlier <= run; ++earlier) {
            EXPECT_EQ(read(expected[earlier]), broken[earlier]) << "after run " << run;
        }
    }
    EXPECT_TRUE(fs::exists(unreadable_copy_path(file, 2) / "in-the-way"));
}

TEST_F(DeploymentsFileTest, AnUnreadableFileThatCannotBeKeptAsideIsNotReplaced) {
    const std::string broken = "{not json";
    // Every kept name taken: the file has nowhere to go.
    for (unsigned number = 0; number <= kMaxUnreadableCopies; ++number) {
        std::ofstream(unreadable_copy_path(file, number)) << number;
    }
    write(broken);
    auto deployments = load_deployments(kBuiltIn, file);
    ASSERT_TRUE(deployments->file_unreadable);
    auto saved = save(*deployments);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), kDeploymentsSaveFailedText);
    // With nowhere to keep it, the broken file is not replaced and the save fails with the usual
    // text.
    EXPECT_EQ(read(file), broken);
    for (unsigned number = 0; number <= kMaxUnreadableCopies; ++number) {
        ASSERT_EQ(read(unreadable_copy_path(file, number)), std::to_string(number));
    }

    // Once a name is free, the next save keeps the file there and writes the list.
    fs::remove(unreadable_copy_path(file, 7));
    ASSERT_TRUE(save(*deployments).ok());
    EXPECT_EQ(read(unreadable_copy_path(file, 7)), broken);
    // The save wrote the new list in place of the broken one, so it now loads as readable.
    EXPECT_FALSE(load_deployments(kBuiltIn, file)->file_unreadable);
}

TEST_F(DeploymentsFileTest, ACrashBeforeTheRenameLeavesTheOldFileWhole) {
    auto deployments = load_deployments(kBuiltIn, file);
    deployments->list.push_back(DeploymentEntry{*Url::parse("https://old.example/"), "Old", {}});
    ASSERT_TRUE(save(*deployments).ok());
    const std::string old_text = read(file);

    deployments->list.push_back(DeploymentEntry{*Url::parse("https://new.example/"), "New", {}});
    const std::string new_text = serialize_deployments_file(deployments->list, deployments->selected);
    // A child process lets _exit end only it, mid-save, without running destructors, as a real
    // crash would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The process dies between writing the temporary file and renaming it.
        (void)replace_file(file, folder / "deployments.json.tmp", new_text, [] { ::_exit(42); });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 42) << "the crash point was not reached";

    // The rename never happened, so the target still holds the whole old text while the temporary
    // file holds the new one.
    EXPECT_EQ(read(file), old_text);
    EXPECT_EQ(read(folder / "deployments.json.tmp"), new_text);
    auto reloaded = load_deployments(kBuiltIn, file);
    EXPECT_FALSE(reloaded->file_unreadable);
    EXPECT_EQ(urls(*reloaded), (std::vector<std::string>{kBuiltIn.href(), "https://old.example/"}));
}

TEST_F(DeploymentsFileTest, WorkspaceCacheIsNormalisedAndSavedOnlyWhenItChanges) {
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 600; ++i) {
        char id[37];
        // The 12-digit zero-padded number completes a valid-looking UUID; 37 bytes hold the 36
        // characters and the terminator.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        many.emplace_back(id, "W" + std::to_string(i));
    }
    // The front of the list is now: kWorkspace1 with a name of only control and blank characters,
    // "not-a-uuid", kWorkspace2 "First", kWorkspace2 "Second", the upper-case id, then the 600
    // generated ones.
    many.insert(many.begin(), {{kWorkspace1, "\x01 \t"}, {"not-a-uuid", "X"}, {kWorkspace2, "First"}});
    many.insert(many.begin() + 3, {{kWorkspace2, "Second"}, {"9C8B7A6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D", "Upper"}});
    // The blank name and the bad id are dropped and the second kWorkspace2 loses to the first,
    // leaving "First", "Upper", then W0 onwards; "W497" being last means 2 + 498 = 500 entries are
    // kept.
    auto cached = normalize_cached_workspaces(many);
    ASSERT_EQ(cached.size(), kMaxCachedWorkspaces);
    EXPECT_EQ(cached[0], (CachedWorkspace{kWorkspace2, "First"}));
    EXPECT_EQ(cached[1].name, "Upper");  // ids differing in case are different ids
    EXPECT_EQ(cached.back().name, "W497");

    auto deployments = load_deployments(kBuiltIn, file);
    // The return says whether anything changed and so needs saving: false for a URL not in the
    // list.
    EXPECT_FALSE(update_cached_workspaces(*deployments, "https://unknown.example/", {{kWorkspace1, "A"}}));
    EXPECT_TRUE(update_cached_workspaces(*deployments, kBuiltIn.href(), {{kWorkspace1, "A"}}));
    EXPECT_EQ(deployments->list[0].workspaces, (std::vector<CachedWorkspace>{{kWorkspace1, "A"}}));
    // The same after cleaning: nothing to save.
    EXPECT_FALSE(update_cached_workspaces(*deployments, kBuiltIn.href(), {{kWorkspace1, " A "}}));
}

TEST_F(DeploymentsFileTest, FindsACopyByKeyAndSummarisesInListOrder) {
    auto deployments = load_deployments(kBuiltIn, file);
    deployments->list.push_back(DeploymentEntry{*Url::parse("https://team.example:8443/"), "Team", {}});
    deployments->selected = deployments->list.back().url;
    // The lookup key is short_sha256_hex of the entry's href, not the URL itself.
    const std::string key = short_sha256_hex("https://team.example:8443/");
    auto found = find_deployment(*deployments, key);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "Team");
    // A shortened key and the plain URL both miss, so only the whole key matches.
    EXPECT_FALSE(find_deployment(*deployments, key.substr(0, 15)).has_value());
    EXPECT_FALSE(find_deployment(*deployments, "https://team.example:8443/").has_value());

    // One summary per entry, in list order, with the built-in entry first.
    auto summaries = deployment_summaries(*deployments, "https://team.example:8443/");
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(
        summaries[1].dump(),
        R"({"key":")" + key +
            R"(","name":"Team","host":"team.example:8443","url":"https://team.example:8443/","builtIn":false,"selected":true})");
    EXPECT_TRUE(summaries[0]["builtIn"].get<bool>());
    EXPECT_FALSE(summaries[0]["selected"].get<bool>());
    // What is shown as selected is the deployment named, whatever the saved selection says.
    auto shown = deployment_summaries(*deployments, kBuiltIn.href());
    EXPECT_TRUE(shown[0]["selected"].get<bool>());
    EXPECT_FALSE(shown[1]["selected"].get<bool>());
}

}  // namespace
}  // namespace mireva
