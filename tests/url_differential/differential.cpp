// Feeds seeded mutations of interesting URLs to our parser and to Node's (one node process answering JSON
// lines, see tests/url_oracle/oracle.mjs) and reports every input on which the two disagree, or on which
// our href does not reparse to itself. Usage: mireva_url_differential NODE ORACLE_SCRIPT COUNT SEED
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "url_oracle/describe.hpp"

extern char** environ;

namespace {

using nlohmann::json;

// A node process running the oracle script, spoken to one line at a time.
class Oracle {
public:
    Oracle(const std::string& node, const std::string& script) {
        int to_child[2], from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::vector<char*> argv{const_cast<char*>(node.c_str()), const_cast<char*>(script.c_str()), nullptr};
        const int rc = posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        if (rc != 0) throw std::runtime_error("cannot start " + node);
        to_ = fdopen(to_child[1], "w");
        from_ = fdopen(from_child[0], "r");
    }
    ~Oracle() {
        if (to_ != nullptr) fclose(to_);
        if (from_ != nullptr) fclose(from_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    json ask(const std::string& input, const json& base) {
        const std::string request = json{{"input", input}, {"base", base}}.dump() + "\n";
        if (fputs(request.c_str(), to_) == EOF || fflush(to_) != 0) throw std::runtime_error("oracle gone");
        std::string line;
        for (int c; (c = fgetc(from_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
        if (line.empty()) throw std::runtime_error("the oracle gave no answer (run npm ci in tests/url_oracle)");
        return json::parse(line);
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

const std::vector<std::string> kSeeds = {
    "https://api.example/api/profile",
    "https://user:pw@api.example:8443/a/b?c=d#e",
    "http://0x7f.1/",
    "http://2130706433/",
    "http://[::ffff:127.0.0.1]:80/",
    "http://[1:0:0:2::3]/",
    "https://b\xC3\xBC"
    "cher.example/",
    "http://xn--bcher-kva.example/",
    "com.halvoranlabs.mireva.desktop://connect?url=https%3A%2F%2Fa.example%2F&name=A+B",
    "COM.HALVORANLABS.MIREVA.DESKTOP://oauth/callback?code=x&state=y",
    "mireva://connect?url=https://a.example/",
    "fennelwick://fennelwick-0123456789abcdef0123456789abcdef/index.html",
    "mireva-app://localhost/index.html?view=agent",
    "file:///C:/dir/../file",
    "file://host/share/x",
    "mailto:someone@example.com?subject=hi",
    "foo://opaque.host:99/p/./q/../r",
    "foo:/.//x",
    "http://a/b/c/./../%2e%2E/d",
    "ws://a.example:80/chat",
    "blob:https://a.example/uuid",
    "data:text/plain,hello",
};

const std::vector<std::pair<std::string, std::string>> kRelativeSeeds = {
    {"/api/chats/%41", "https://api.example/"},
    {"../g?x#y", "http://a/b/c/d;p?q"},
    {"//other.example/x", "https://api.example/a"},
    {"callback?code=1", "com.halvoranlabs.mireva.desktop://oauth/x"},
    {"C|/x", "file:///D:/y/z"},
    {"#frag", "mailto:x@y"},
};

// Inputs on which Node 20 predates the current standard: ours must give the reference implementation's
// answer, and the oracle must report a dispute (else its reference is older than the standard too).
const std::vector<std::string> kNodePredatesTheStandard = {
    "data:space ?query",  // an opaque path keeps no bare space before "?" or "#"
    "sc:a  #frag",
    "http://h/a^b",  // "^" is in the path percent-encode set
    "foo:/^",
    // an ASCII domain is only lower-cased: its "xn--" labels are copied through undecoded
    "http://a.b.c.xn--pokxncvks/",
    "https://xn--/",
    "file://xn--/p",
};

// Pieces that steer the parser into its corners: delimiters, dot segments, percent escapes, number forms,
// and a few non-ASCII code points that IDNA maps, refuses or punycodes.
const std::vector<std::string> kPieces = {
    "/",
    "\\",
    ":",
    "@",
    "?",
    "#",
    "[",
    "]",
    "%",
    ".",
    "..",
    "%2e",
    "%2E",
    "%41",
    "%zz",
    "%",
    "0x",
    "0",
    "1",
    "9",
    "255",
    "256",
    "4294967296",
    "::",
    "a",
    "A",
    "-",
    "--",
    "xn--",
    "_",
    " ",
    "\t",
    "\n",
    "\x01",
    "\x7f",
    "'",
    "\"",
    "<",
    "`",
    "{",
    "^",
    "|",
    "+",
    "&",
    "=",
    ";",
    "localhost",
    "C:",
    "c|",
    "//",
    "///",
    "http:",
    "https://",
    "file:",
    "mireva:",
    "\xC3\xA9",
    "\xC3\x9F",
    "\xE3\x80\x82",
    "\xEF\xBC\xA1",
    "\xEF\xBC\x91",
    "\xE2\x80\x8C",
    "\xC2\xAD",
    "\xF0\x9F\x98\x80",
    "\xE2\x98\x83",
    "\xCE\xA3",
    "\xE2\x85\xA7",
    "\xEF\xBF\xBD",
    "\xD7\x90",
    "\xD9\xA1",
    "\xCC\x81",
    "\xE2\x80\x8D",
    "\xE2\x91\xA0",
    "\xEF\xBC\x8E",
};

// Code point boundaries of a valid UTF-8 text, so mutations never split a character.
std::vector<std::size_t> boundaries(const std::string& s) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
    }
    return out;
}

std::string mutate(std::string s, std::mt19937_64& rng) {
    const int steps = 1 + static_cast<int>(rng() % 3);
    for (int step = 0; step < steps; ++step) {
        const auto cuts = boundaries(s);
        // A span of up to eight code points, from one boundary to another.
        const std::size_t first = rng() % cuts.size();
        const std::size_t last = std::min(cuts.size() - 1, first + static_cast<std::size_t>(rng() % 9));
        const std::size_t lo = cuts[first], hi = cuts[last];
        switch (rng() % 5) {
            case 0:
            case 1: s.insert(lo, kPieces[rng() % kPieces.size()]); break;
            case 2: s.erase(lo, hi - lo); break;
            case 3: s.insert(hi, s.substr(lo, hi - lo)); break;
            default: s.replace(lo, hi - lo, kPieces[rng() % kPieces.size()]); break;
        }
    }
    return s;
}

int run(const std::string& node, const std::string& script, long count, std::mt19937_64& rng,
        std::chrono::steady_clock::time_point deadline) {
    Oracle oracle(node, script);
    long compared = 0, mismatches = 0, disputes = 0;
    auto check = [&](const std::string& input, const json& base) {
        const json answer = oracle.ask(input, base);
        const json ours = mireva::url_oracle::describe(input, base);
        ++compared;
        // Where Node and the reference implementation disagree, one of them has a bug; ours must be one of
        // the two answers.
        const bool disputed = answer.contains("reference");
        disputes += disputed ? 1 : 0;
        bool bad = ours != answer.at("node") && !(disputed && ours == answer.at("reference"));
        if (!bad && ours["ok"].get<bool>()) {
            auto again = mireva::Url::parse(ours["href"].get<std::string>());
            bad = !again || again->href() != ours["href"].get<std::string>();
        }
        if (bad && ++mismatches <= 25) {
            std::cerr << "MISMATCH input=" << json(input).dump() << " base=" << base.dump()
                      << "\n  oracle: " << answer.dump() << "\n  ours:   " << ours.dump() << "\n";
        }
    };

    for (const auto& input : kNodePredatesTheStandard) {
        const json answer = oracle.ask(input, nullptr);
        const json ours = mireva::url_oracle::describe(input, nullptr);
        if (!answer.contains("reference") || ours != answer.at("reference")) {
            ++mismatches;
            std::cerr << "STANDARD input=" << json(input).dump() << "\n  oracle: " << answer.dump()
                      << "\n  ours:   " << ours.dump() << "\n";
        }
    }
    for (const auto& seed : kSeeds) check(seed, nullptr);
    for (const auto& [input, base] : kRelativeSeeds) check(input, base);
    for (long i = 0; i < count && std::chrono::steady_clock::now() < deadline; ++i) {
        if (rng() % 4 == 0) {
            const auto& [input, base] = kRelativeSeeds[rng() % kRelativeSeeds.size()];
            check(mutate(input, rng), base);
        } else {
            check(mutate(kSeeds[rng() % kSeeds.size()], rng), nullptr);
        }
    }
    std::cout << "compared " << compared << " inputs (" << disputes
              << " where Node and the reference implementation disagree), " << mismatches << " mismatches\n";
    return mismatches == 0 && compared >= count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " NODE ORACLE_SCRIPT COUNT SEED\n";
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const long count = std::stol(argv[3]);
    std::mt19937_64 rng(std::stoull(argv[4]));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);

    try {
        return run(argv[1], argv[2], count, rng, deadline);
    } catch (const std::exception& e) {
        std::cerr << "url differential: " << e.what() << "\n";
        return 1;
    }
}
