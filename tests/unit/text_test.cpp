#include <gtest/gtest.h>

#include "kernel/path_text.hpp"
#include "kernel/text.hpp"

namespace mireva {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(TextHashes, GiveKnownDigests) {
    EXPECT_EQ(short_sha256_hex("https://example.com/"), "0f115db062b7c0dd");
    EXPECT_EQ(short_sha256_hex("https://Example.com/"), "fa7436d27d321930");
    EXPECT_EQ(short_sha256_hex(""), "e3b0c44298fc1c14");
    EXPECT_EQ(sha256_text_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_text_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Bytes as they are: no trimming, no normalisation (NFC and NFD of é differ).
    EXPECT_NE(short_sha256_hex("\xC3\xA9"), short_sha256_hex("e\xCC\x81"));
    EXPECT_NE(short_sha256_hex("a "), short_sha256_hex("a"));
}

TEST(TextUrlAuthority, IsTheHostWithAKeptPort) {
    struct Case {
        const char* url;
        const char* authority;
    };
    const Case cases[] = {
        {"https://h.example:8443/", "h.example:8443"},
        {"https://h.example:443/", "h.example"},
        {"http://h.example:443/", "h.example:443"},
        {"http://[::1]:8080/", "[::1]:8080"},
        {"https://user:pw@H.Example/path?q#f", "h.example"},
        {"http://0x7f.1/", "127.0.0.1"},
        {"mailto:a@b.example", ""},
        {"file:///x", ""},
        {"mireva://Connect:77/x", "Connect:77"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url.has_value()) << c.url;
        EXPECT_EQ(url_authority_text(*url), c.authority) << c.url;
    }
}

TEST(TextClean, DropsControlsTrimsAndCuts) {
    const std::string seventy = repeat("a", 63) + " " + repeat("b", 6);  // the 64th character is a space
    struct Case {
        std::string input;
        std::size_t max;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"  word  ", 64, "word"},
        {" \t\n \r ", 64, std::nullopt},
        {"", 64, std::nullopt},
        {"A\tB", 64, "AB"},
        {"a\x01\x1f\x7f"
         "b",
         64, "ab"},
        {"\xC2\x85x\xC2\xA0", 64, "x"},  // NEL (a C1 control) removed, no-break space trimmed
        {"\xC2\x9F"
         "x",
         64, "x"},                                       // the last C1 control
        {"\xE2\x80\x8Bx", 64, "\xE2\x80\x8Bx"},          // zero-width space is not White_Space
        {"\xE3\x80\x80x\xE2\x80\xA8", 64, "x"},          // ideographic space and line separator trimmed
        {"a  \xE2\x80\x83 b", 64, "a  \xE2\x80\x83 b"},  // interior runs stay
        {seventy, 64, repeat("a", 63)},
        {repeat("x", 64), 64, repeat("x", 64)},
        {" " + repeat("x", 64) + " ", 64, repeat("x", 64)},
        {repeat("\xF0\x9F\x98\x80", 64), 64, repeat("\xF0\x9F\x98\x80", 64)},  // counts scalars, not bytes
        {repeat("\xF0\x9F\x98\x80", 65), 64, repeat("\xF0\x9F\x98\x80", 64)},
        {repeat("\xC3\xA9", 121), 120, repeat("\xC3\xA9", 120)},
        {"ab", 1, "a"},
        {"a b", 2, "a"},
        // Invalid UTF-8 is read the way a browser decodes bytes: each bad sequence becomes U+FFFD.
        {"a\xFF"
         "b",
         64,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", 64, "\xEF\xBF\xBD"},
        {"\xED\xA0\x80", 64, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_text(c.input, c.max), c.expected) << c.input;
    }
    // The result of any input is never empty and always valid UTF-8.
    for (const auto& c : cases) {
        auto cleaned = clean_text(c.input, c.max);
        if (cleaned) {
            EXPECT_FALSE(cleaned->empty());
            EXPECT_TRUE(is_valid_utf8(*cleaned));
        }
    }
    EXPECT_EQ(clean_text("abc", 0), std::nullopt);
}

TEST(TextUuid, AcceptsOnlyTheHyphenatedHexForm) {
    EXPECT_TRUE(is_uuid_text("123e4567-e89b-12d3-a456-426614174000"));
    EXPECT_TRUE(is_uuid_text("123E4567-E89B-12D3-A456-426614174000"));
    EXPECT_TRUE(is_uuid_text("ffffffff-ffff-ffff-ffff-ffffffffffff"));  // version and variant are not tested
    const char* refused[] = {
        "123e4567e89b12d3a456426614174000",       "123e4567-e89b-12d3-a456-426614174000 ",
        " 123e4567-e89b-12d3-a456-426614174000",  "123e4567-e89b-12d3-a456-42661417400",
        "123e4567-e89b-12d3-a456-4266141740000",
        "123e4567-e89b-12d3-a4-56426614174000",  // a hyphen at 21 instead of 23
        "123e4567e-89b-12d3-a456-426614174000",  // a hyphen at 9
        "{123e4567-e89b-12d3-a456-426614174000}", "urn:uuid:123e4567-e89b-12d3-a456-426614174000",
        "123g4567-e89b-12d3-a456-426614174000",   "",
    };
    for (const char* text : refused) EXPECT_FALSE(is_uuid_text(text)) << text;
}

TEST(TextAsciiIequal, FoldsOnlyAsciiLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"Bearer", "bearer", true},
        {"CONTENT-TYPE", "content-type", true},
        {"", "", true},
        {"Bearer", "Bearer ", false},
        {"Bearer", "Beare", false},
        {"[", "{", false},
        {"@", "`", false},
        {"\xC3\x89", "\xC3\xA9", false},
        {"Z", "z", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_iequal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(TextIds, ClassifyIdentifierBytes) {
    EXPECT_FALSE(has_non_id_byte(""));
    EXPECT_FALSE(has_non_id_byte("a_Z-9"));
    for (const char* text : {"a b", "a/b", "a.b", "\xC3\xA9", "a\n", "%41", "a+b"}) {
        EXPECT_TRUE(has_non_id_byte(text)) << text;
    }
    EXPECT_TRUE(has_non_id_byte(std::string("a\0b", 3)));

    EXPECT_FALSE(is_path_id(""));
    EXPECT_TRUE(is_path_id("a"));
    EXPECT_TRUE(is_path_id(repeat("x", 128)));
    EXPECT_FALSE(is_path_id(repeat("x", 129)));
    EXPECT_FALSE(is_path_id(".."));
    EXPECT_FALSE(is_path_id("a/b"));
}

TEST(TextUnicode, KnowsWhiteSpaceAndValidUtf8) {
    for (char32_t c :
         {0x09u, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u}) {
        EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (char32_t c : {0x08u, 0x0Eu, 0x1Fu, 0x200Bu, 0x180Eu, 0xFEFFu, 0x200Bu, 0x2060u, 0x41u}) {
        EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }

    for (const char* text : {"", "ascii", "\xC3\xA9", "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"}) {
        EXPECT_TRUE(is_valid_utf8(text)) << text;
    }
    for (const char* text : {"\x80", "\xC3", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                             "\xF5\x80\x80\x80", "\xFF", "a\xE2\x82"}) {
        EXPECT_FALSE(is_valid_utf8(text)) << text;
    }
    EXPECT_EQ(utf8_decode_lossy("a\xF0\x9F\x98"), "a\xEF\xBF\xBD");
    EXPECT_EQ(utf8_decode_lossy("\xE2\x82\x41"),
              "\xEF\xBF\xBD"
              "A");  // the breaking byte is read again
}

TEST(TextUnicode, TrimsWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {"a", "a"},
        {" \t\r\n a b \n", "a b"},
        {"\xE3\x80\x80wide\xE3\x80\x80space\xE3\x80\x80", "wide\xE3\x80\x80space"},  // U+3000
        {"\xC2\xA0\xC2\x85x\xE2\x80\xA8", "x"},                                      // U+00A0 U+0085 .. U+2028
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},                  // U+200B is no white space
        {" \xE2\x80\x80\xE3\x80\x80 ", ""},
        {" \xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
        {" a\xFF ", " a\xFF "},  // invalid UTF-8 is left as it is
        {std::string(" \0 ", 3), std::string("\0", 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << c.text;
}

TEST(TextUnicode, FindsABadByteAnywhereInALongAsciiRun) {
    // Long runs of ASCII are checked in blocks of 32 and then 8 bytes; a bad or cut sequence at any offset,
    // in a first or a later block or in the tail after them, still counts.
    for (std::size_t at = 0; at < 100; ++at) {
        std::string text(100, 'a');
        text[at] = '\x80';
        EXPECT_FALSE(is_valid_utf8(text)) << at;
        text.replace(at, 1, "\xC3\xA9");
        EXPECT_TRUE(is_valid_utf8(text)) << at;
        EXPECT_FALSE(is_valid_utf8(text.substr(0, at + 1))) << at;
    }
}

TEST(TextUnicode, ABodyCheckedInPiecesGetsTheVerdictOfTheWholeText) {
    const std::string texts[] = {
        "",
        "plain ascii text that runs past one block of thirty-two bytes",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF \xF4\x8F\xBF\xBF",
        "cut at the end \xE2\x82",  // a sequence the text never finishes
        "a\xC3",                    // the same, one byte long
        "\xE0\x80\x80 overlong",    // invalid second byte after a valid lead
        "\xED\xA0\x80 surrogate",
        "\xF4\x90\x80\x80 past U+10FFFF",
        "lone continuation \x80 in the middle",
        "\xC3 lead then ascii",
        "\xF5\x80\x80\x80",
        std::string(70, 'a') + "\xF0\x9F\x98\x80" + std::string(40, 'b'),
        std::string(70, 'a') + "\xF0\x9F\x98" + std::string(40, 'b'),
    };
    for (const auto& text : texts) {
        const bool whole = is_valid_utf8(text);
        // Every way of cutting the text in two pieces, and in three around every pair of places.
        for (std::size_t a = 0; a <= text.size(); ++a) {
            for (std::size_t b = a; b <= text.size() && b <= a + 5; ++b) {
                Utf8Checker checker;
                checker.feed(text.substr(0, a));
                checker.feed(text.substr(a, b - a));
                checker.feed(text.substr(b));
                EXPECT_EQ(checker.valid(), whole) << text << " cut at " << a << " and " << b;
            }
        }
        Utf8Checker bytewise;
        for (char c : text) bytewise.feed(std::string_view(&c, 1));
        EXPECT_EQ(bytewise.valid(), whole) << text << " byte by byte";
    }
}

TEST(TextNative, DropsATextThatHoldsANul) {
    EXPECT_EQ(to_native_string("hello"), "hello");
    EXPECT_EQ(std::string(to_native_string("hello").c_str()), "hello");
    EXPECT_EQ(to_native_string(std::string("a\0b", 3)), "");
    EXPECT_EQ(to_native_string(""), "");
}

}  // namespace
}  // namespace mireva
