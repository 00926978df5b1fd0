#include <gtest/gtest.h>

#include "deployments/deployment_url.hpp"

namespace mireva {
namespace {

TEST(ValidateApiBaseUrl, AcceptsHttpsOriginsAsParsed) {
    struct Case {
        const char* input;
        const char* href;
    };
    const Case cases[] = {
        {"https://api.example/", "https://api.example/"},
        {"https://API.Example", "https://api.example/"},
        {"https://api.example:443/", "https://api.example/"},
        {"https://api.example:8443/", "https://api.example:8443/"},
        {"  https://api.example/\n", "https://api.example/"},
        {"HTTPS://0x7f.1/", "https://127.0.0.1/"},
        {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
    };
    for (const auto& c : cases) {
        auto url = validate_api_base_url(c.input, false);
        ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(ValidateApiBaseUrl, RefusesWhatIsNotAnHttpsOrigin) {
    const char* not_origins[] = {
        "https://api.example/v1/",
        "https://api.example/?",
        "https://api.example/?x=1",
        "https://api.example/#",
        "https://user@api.example/",
        "https://:pw@api.example/",
        "http://api.example/",
        "ftp://api.example/",
        "wss://api.example/",
        "mireva://api.example/",
        "file:///",
        "http://localhost/",  // loopback over http needs the development switch
    };
    for (const char* text : not_origins) {
        auto url = validate_api_base_url(text, false);
        ASSERT_FALSE(url.ok()) << text;
        EXPECT_EQ(url.error(), kApiUrlNotHttpsOrigin) << text;
    }
    for (const char* text : {"", "api.example", "https://", "https://exa mple/", "https://[::1/", "/relative"}) {
        auto url = validate_api_base_url(text, true);
        ASSERT_FALSE(url.ok()) << text;
        EXPECT_EQ(url.error(), kApiUrlInvalid) << text;
    }
}

TEST(ValidateApiBaseUrl, AdmitsHttpOnlyOnTheThreeLoopbackHostsWhenAllowed) {
    for (const char* text : {"http://localhost/", "http://LOCALHOST:1420/", "http://127.0.0.1:8080/", "http://[::1]/",
                             "http://[0:0::1]:9/"}) {
        EXPECT_TRUE(validate_api_base_url(text, true).ok()) << text;
        EXPECT_FALSE(validate_api_base_url(text, false).ok()) << text;
    }
    // Other spellings of loopback are other hosts here; the parser's own rewriting (0x7f.1) is the same host.
    EXPECT_TRUE(validate_api_base_url("http://0x7f.0.0.1/", true).ok());
    for (const char* text : {"http://127.0.0.2/", "http://localhost.localhost/", "http://sub.localhost/",
                             "http://[::ffff:127.0.0.1]/", "http://0.0.0.0/", "http://localhost/x",
                             "http://u@localhost/"}) {
        auto url = validate_api_base_url(text, true);
        ASSERT_FALSE(url.ok()) << text;
        EXPECT_EQ(url.error(), kApiUrlNotHttpsOrigin) << text;
    }
}

}  // namespace
}  // namespace mireva
