// The main of the end-to-end programs: each test runs in a desktop session of its own (scripts/with-session.sh:
// a private bus, an unlocked gnome-keyring, a home), so a program started outside one starts itself again inside
// a fresh one. Listing the tests needs no session, so ctest finds them when the program is built, without
// starting one session per program each time it runs. The outer display is reused unless the test asks for one
// of its own (MIREVA_E2E_OWN_DISPLAY=1, set where it is registered).
//
// Where a test is registered its further environment comes as arguments, --e2e-env=NAME=VALUE: ctest's test
// discovery flattens an ENVIRONMENT of more than one variable into separate properties and loses all but the
// first.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    static const std::string kSetenv = "--e2e-env=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto equals = argument.find('=', kSetenv.size());
        if (argument.rfind(kSetenv, 0) == 0 && equals != std::string::npos)
            ::setenv(argument.substr(kSetenv.size(), equals - kSetenv.size()).c_str(),
                     argument.substr(equals + 1).c_str(), 1);
    }
    const std::vector<char*> original(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    const char* inside = std::getenv("MIREVA_E2E_SESSION");
    if (::testing::GTEST_FLAG(list_tests) || (inside != nullptr && std::strcmp(inside, "1") == 0)) {
        return RUN_ALL_TESTS();
    }
    const char* own_display = std::getenv("MIREVA_E2E_OWN_DISPLAY");
    ::setenv("MIREVA_OWN_DISPLAY", own_display != nullptr && std::strcmp(own_display, "1") == 0 ? "1" : "0", 1);
    ::setenv("MIREVA_E2E_SESSION", "1", 1);
    // A session of its own even inside the outer one of scripts/with-session.sh.
    ::unsetenv("MIREVA_IN_SESSION");
    std::vector<char*> arguments{const_cast<char*>(MIREVA_SOURCE_DIR "/scripts/with-session.sh")};
    arguments.insert(arguments.end(), original.begin(), original.end());
    arguments.push_back(nullptr);
    ::execv(arguments.front(), arguments.data());
    std::perror("could not start scripts/with-session.sh");
    return 1;
}
