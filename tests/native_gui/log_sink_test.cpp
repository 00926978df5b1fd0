// The log sink on both of its roads, whatever the machine runs: a probe program writes through it inside a
// mount namespace of its own, whose /run holds either a stand-in journal socket (the test reads the entries
// that reach it, in the journal's own datagram format) or no journal at all (one line on standard error).
// The mount namespace sits in a user namespace of the probe's own, so an ordinary user can make it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Entry = std::map<std::string, std::string>;

struct ProbeRun {
    int status = -1;             // the probe's exit status; 100 and above: the namespaces could not be made
    std::string errors;          // its standard error
    std::vector<Entry> entries;  // what reached the journal socket, one entry per datagram
};

// One datagram of the journal's native protocol: "KEY=value\n" fields, or "KEY\n" followed by a 64-bit
// little-endian length, the value and "\n" for a value with a line feed in it.
Entry read_entry(const std::string& datagram) {
    Entry entry;
    std::size_t at = 0;
    while (at < datagram.size()) {
        const std::size_t end = datagram.find('\n', at);
        if (end == std::string::npos) break;
        const std::string field = datagram.substr(at, end - at);
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos) {
            entry[field.substr(0, equals)] = field.substr(equals + 1);
            at = end + 1;
            continue;
        }
        std::uint64_t size = 0;
        if (end + 1 + 8 > datagram.size()) break;
        for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(datagram[end + 1 + i]);
        entry[field] = datagram.substr(end + 9, size);
        at = end + 9 + size + 1;
    }
    return entry;
}

ProbeRun run_probe(const std::string& mode, bool with_journal) {
    ProbeRun run;
    std::string pattern = (std::filesystem::temp_directory_path() / "mireva-journal-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    const std::string socket_path = (folder / "socket").string();
    const std::string errors_path = (folder / "stderr").string();

    int journal = -1;
    if (with_journal) {
        journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(journal, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    }
    // The socket's queue is short: it is read while the probe writes.
    std::atomic<bool> probe_ended{false};
    std::mutex received_mutex;
    std::vector<std::string> received;
    std::thread reader([&] {
        if (journal < 0) return;
        std::vector<char> buffer(1 << 20);
        for (;;) {
            pollfd waiting{journal, POLLIN, 0};
            if (::poll(&waiting, 1, 100) > 0) {
                const ssize_t got = ::recv(journal, buffer.data(), buffer.size(), 0);
                if (got > 0) {
                    std::lock_guard lock(received_mutex);
                    received.emplace_back(buffer.data(), static_cast<std::size_t>(got));
                }
                continue;
            }
            if (probe_ended) return;
        }
    });

    const int errors_fd = ::open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The user namespace maps the test's own user and group to themselves: the probe runs as the test's user,
    // and the child holds the capabilities to mount only inside its namespaces, until it runs the probe.
    const std::string uid_map = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1\n";
    const std::string gid_map = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1\n";
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here to exec: the test process has other threads.
        const auto write_file = [](const char* path, const std::string& text) {
            const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
            const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) ::close(fd);
            return written;
        };
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            // A user namespace's group map may be written only once setgroups is refused in it.
            if (!write_file("/proc/self/setgroups", "deny") || !write_file("/proc/self/uid_map", uid_map) ||
                !write_file("/proc/self/gid_map", gid_map))
                ::_exit(101);
        } else if (::unshare(CLONE_NEWNS) != 0) {
            // Where user namespaces are switched off, root can still make the mount namespace alone.
            ::_exit(100);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(102);
        if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) ::_exit(103);
        if (with_journal) {
            if (::mkdir("/run/systemd", 0755) != 0 || ::mkdir("/run/systemd/journal", 0755) != 0) ::_exit(104);
            if (::mount(folder.c_str(), "/run/systemd/journal", nullptr, MS_BIND, nullptr) != 0) ::_exit(105);
        }
        ::dup2(errors_fd, STDERR_FILENO);
        ::execl(MIREVA_LOG_SINK_PROBE, MIREVA_LOG_SINK_PROBE, mode.c_str(), static_cast<char*>(nullptr));
        ::_exit(106);
    }
    ::close(errors_fd);
    if (child > 0) {
        run.status = mireva::test::Child(child, "the probe").status_within(std::chrono::seconds(30)).value_or(-1);
    } else {
        ADD_FAILURE() << "the probe could not be started";
        run.status = -1;
    }
    probe_ended = true;
    reader.join();
    if (journal >= 0) ::close(journal);
    std::ifstream in(errors_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.errors = text.str();
    for (const auto& datagram : received) run.entries.push_back(read_entry(datagram));
    std::filesystem::remove_all(folder);
    return run;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

constexpr const char* kNamespaceFailure =
    "the probe's namespaces could not be made (100-105: unshare, user and group maps, private /, /run, folders, "
    "bind): the tests need unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1 where the "
    "kernel has that setting) or root";

TEST(LogSink, WithAJournalEachMessageIsOneEntryWithItsPriorityIdentifierAndCategory) {
    const ProbeRun run = run_probe("levels", true);
    ASSERT_EQ(run.status, 0) << kNamespaceFailure << "\n" << run.errors;
    EXPECT_EQ(run.errors, "") << "a journal runs: nothing goes to standard error";
    ASSERT_EQ(run.entries.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"window shown", "5"}, {"launch failed: <100%s>", "3"}, {"negative level", "3"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        Entry entry = run.entries[i];
        EXPECT_EQ(entry["MESSAGE"], expected[i].first);
        EXPECT_EQ(entry["PRIORITY"], expected[i].second);
        EXPECT_EQ(entry["SYSLOG_IDENTIFIER"], "com.halvoranlabs.mireva.desktop");
        EXPECT_EQ(entry["MIREVA_CATEGORY"], "launch");
    }
}

TEST(LogSink, WithoutAJournalEachMessageIsOneLineOnStandardError) {
    const ProbeRun run = run_probe("levels", false);
    ASSERT_EQ(run.status, 0) << kNamespaceFailure << "\n" << run.errors;
    EXPECT_EQ(lines_of(run.errors), (std::vector<std::string>{
                                        "com.halvoranlabs.mireva.desktop[launch] window shown",
                                        "com.halvoranlabs.mireva.desktop[launch] error: launch failed: <100%s>",
                                        "com.halvoranlabs.mireva.desktop[launch] error: negative level",
                                    }));
}

TEST(LogSink, MessagesFromManyThreadsStayWholeOnEitherRoad) {
    const auto expected_text = [](const std::string& message) {
        const std::size_t at = message.find("thread ");
        if (at == std::string::npos || at + 7 >= message.size()) return std::string("?");
        const int t = message[at + 7] - '0';
        return "thread " + std::to_string(t) + " " + std::string(200, static_cast<char>('a' + t));
    };
    for (const bool with_journal : {true, false}) {
        SCOPED_TRACE(with_journal ? "journal" : "standard error");
        const ProbeRun run = run_probe("threads", with_journal);
        ASSERT_EQ(run.status, 0) << kNamespaceFailure << "\n" << run.errors.substr(0, 2000);
        std::vector<std::string> messages;
        if (with_journal) {
            EXPECT_EQ(run.errors, "");
            for (const Entry& entry : run.entries)
                messages.push_back(entry.count("MESSAGE") ? entry.at("MESSAGE") : "");
        } else {
            EXPECT_TRUE(run.entries.empty());
            messages = lines_of(run.errors);
        }
        ASSERT_EQ(messages.size(), 8u * 200u);
        for (const std::string& message : messages) {
            const std::size_t at = message.find("thread ");
            ASSERT_NE(at, std::string::npos) << message;
            EXPECT_EQ(message.substr(at), expected_text(message)) << message;
        }
    }
}

}  // namespace
