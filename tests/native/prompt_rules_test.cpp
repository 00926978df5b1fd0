// The prompts' rules without a display: what each alert shows, how answers map to results, and the
// deployment link's buffer rule, with a scripted alert in place of the dialog.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "services/alerts.hpp"

namespace mireva::native {
namespace {

// Stands in for the dialog: it records every spec it is asked to show and gives each one the same
// fixed answer, a button index followed by the typed text.
struct ScriptedAlert {
    AlertAnswer answer;
    std::vector<AlertSpec> shown;
    // The lambda captures this, so the ScriptedAlert must outlive every call made through the
    // runner it returns.
    AlertRunner runner() {
        return [this](const AlertSpec& spec) {
            shown.push_back(spec);
            return answer;
        };
    }
};

// Each row is destructive, the button index the scripted alert answers, and the expected result;
// index 0 is the confirm label, 1 is Cancel and -1 is the answer with no button, so only 0 yields
// true whatever the style.
TEST(PromptRules, ConfirmStyleButtonsAndAnswer) {
    struct Row {
        bool destructive;
        int button;
        bool expected;
    };
    for (const Row& row : std::vector<Row>{{true, 0, true}, {true, 1, false}, {false, 0, true}, {false, -1, false}}) {
        // A fresh alert per row, so shown holds only this row's spec and the size check below
        // proves one alert per call.
        ScriptedAlert alert{{row.button, ""}, {}};
        EXPECT_EQ(
            run_confirm_prompt(alert.runner(), "Remove Acme?", "It stays on the server.", "Remove", row.destructive),
            row.expected);
        ASSERT_EQ(alert.shown.size(), 1u);
        const AlertSpec& spec = alert.shown[0];
        // The destructive flag picks both the warning style and marking the first button as
        // destructive.
        EXPECT_EQ(spec.style, row.destructive ? AlertStyle::warning : AlertStyle::informational);
        EXPECT_EQ(spec.first_destructive, row.destructive);
        EXPECT_EQ(spec.message, "Remove Acme?");
        EXPECT_EQ(spec.informative, "It stays on the server.");
        // The confirm label comes first, which is why an answer of 0 means yes.
        EXPECT_EQ(spec.buttons, (std::vector<std::string>{"Remove", "Cancel"}));
    }
}

// Each call carries exactly one bad argument (invalid UTF-8, a null string, a null buffer, or a
// capacity of 0 or below) and must return false before the runner is ever called.
TEST(PromptRules, InvalidTextShowsNoAlert) {
    const char* bad = "caf\xc3";  // a cut-off two-byte sequence
    ScriptedAlert alert{{0, "https://a.example"}, {}};
    // Filled with 'x' so that any write, even a lone NUL, shows up in the final comparison.
    std::array<char, 8> out{'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_FALSE(run_confirm_prompt(alert.runner(), bad, "i", "OK", false));
    EXPECT_FALSE(run_confirm_prompt(alert.runner(), "m", nullptr, "OK", false));
    EXPECT_FALSE(run_confirm_prompt(alert.runner(), "m", "i", bad, true));
    // The message prompt returns nothing, so its rejection is seen only through shown staying
    // empty.
    run_message_prompt(alert.runner(), "m", bad);
    run_message_prompt(alert.runner(), nullptr, "i");
    EXPECT_FALSE(run_deployment_link_prompt(alert.runner(), bad, "", out.data(), 8));
    EXPECT_FALSE(run_deployment_link_prompt(alert.runner(), "i", nullptr, out.data(), 8));
    EXPECT_FALSE(run_deployment_link_prompt(alert.runner(), "i", "", nullptr, 8));
    EXPECT_FALSE(run_deployment_link_prompt(alert.runner(), "i", "", out.data(), 0));
    EXPECT_FALSE(run_deployment_link_prompt(alert.runner(), "i", "", out.data(), -1));
    EXPECT_TRUE(alert.shown.empty());
    // All eight bytes are compared, NULs included, so even byte 0 must be unwritten.
    EXPECT_EQ(std::string(out.data(), out.size()), "xxxxxxxx");
}

TEST(PromptRules, MessageIsAWarningWithOk) {
    ScriptedAlert alert{{0, ""}, {}};
    run_message_prompt(alert.runner(), "Sign-in failed", "Try again.");
    ASSERT_EQ(alert.shown.size(), 1u);
    EXPECT_EQ(alert.shown[0].style, AlertStyle::warning);
    EXPECT_EQ(alert.shown[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(alert.shown[0].field.has_value());
}

// The answer is Cancel; only the spec is checked here, not what lands in the buffer.
TEST(PromptRules, DeploymentLinkAlertAndField) {
    ScriptedAlert alert{{1, ""}, {}};
    std::array<char, 16> out{};
    run_deployment_link_prompt(alert.runner(), "Paste the link.", "https://old.example", out.data(), 16);
    ASSERT_EQ(alert.shown.size(), 1u);
    const AlertSpec& spec = alert.shown[0];
    EXPECT_EQ(spec.style, AlertStyle::informational);
    EXPECT_EQ(spec.message, "Add a Deployment");
    EXPECT_EQ(spec.informative, "Paste the link.");
    EXPECT_EQ(spec.buttons, (std::vector<std::string>{"Connect", "Cancel"}));
    ASSERT_TRUE(spec.field.has_value());
    EXPECT_EQ(spec.field->initial, "https://old.example");
    // rfind at position 0 equals 0 only when the placeholder starts with the prefix.
    EXPECT_EQ(spec.field->placeholder.rfind("https://", 0), 0u);
    EXPECT_EQ(spec.field->width, 360);
    EXPECT_EQ(spec.field->height, 24);
}

// The buffer rule: the trimmed answer with its NUL when it fits, a lone NUL when it needs capacity bytes or
// more, the buffer untouched when not confirmed, and never a byte past capacity.
TEST(PromptRules, DeploymentLinkBuffer) {
    struct Row {
        const char* name;
        int button;
        std::string typed;
        std::intptr_t capacity;
        bool expected_result;
        std::optional<std::string> expected_text;  // none: the buffer is untouched
    };
    // Capacity counts the NUL: nine bytes plus NUL fill 10 exactly; ten bytes need 11, so only a
    // NUL is written, yet the result stays true; eight bytes plus a two-byte character make 10 and
    // likewise give an empty answer, while seven plus two make 9 and fit; a capacity of 1 leaves
    // room for the NUL alone.
    const std::vector<Row> rows = {
        {"fits", 0, "  https://a  ", 10, true, "https://a"},
        {"nine bytes after trim fit a capacity of 10", 0, "\t123456789\n", 10, true, "123456789"},
        {"exactly capacity bytes", 0, "1234567890", 10, true, ""},
        {"over capacity", 0, "123456789012", 10, true, ""},
        {"a two-byte character across the limit", 0, "12345678\xc3\xa9", 10, true, ""},
        {"a two-byte character just inside", 0, "1234567\xc3\xa9", 10, true, "1234567\xc3\xa9"},
        {"unicode white space trimmed", 0, "\xe3\x80\x80\x0b\xc2\x85 x y \xe2\x80\xa8", 10, true, "x y"},
        {"only white space", 0, " \t ", 10, true, ""},
        {"cancel", 1, "https://a", 10, false, std::nullopt},
        {"escape", -1, "https://a", 10, false, std::nullopt},
        {"capacity one", 0, "a", 1, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedAlert alert{{row.button, row.typed}, {}};
        // 24 bytes is larger than every capacity in the table, and the '#' fill makes writes both
        // before and after capacity visible.
        std::array<char, 24> buffer;
        buffer.fill('#');
        const bool result = run_deployment_link_prompt(alert.runner(), "Paste", "", buffer.data(), row.capacity);
        EXPECT_EQ(result, row.expected_result);
        if (row.expected_text) {
            // Reading up to the first NUL, an expected empty string means byte 0 was set to NUL.
            EXPECT_EQ(std::string(buffer.data()), *row.expected_text);
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
        // From capacity to the end of the array, every byte must still be '#'; for capacity 10
        // that covers bytes 10 to 23.
        for (std::size_t i = static_cast<std::size_t>(row.capacity); i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], '#') << "byte " << i << " written past the capacity";
        }
    }
}

// Labels of letters, digits and hyphens from 1 to 128 bytes pass; null, empty, 129 bytes,
// punctuation, white space and non-ASCII bytes fail.
TEST(PromptRules, AgentLabel) {
    const std::string hex32 = "0123456789abcdef0123456789abcdef";
    struct Row {
        std::optional<std::string> label;
        bool valid;
    };
    const std::vector<Row> rows = {
        {"fennelwick-" + hex32, true},
        {"a", true},
        {"Main-Window-2", true},
        {std::string(128, 'x'), true},
        {std::string(129, 'x'), false},
        {"", false},
        {std::nullopt, false},
        {"fennel_wick", false},
        {"fennel wick", false},
        {"fennel.wick", false},
        {"fennel/wick", false},
        {"caf\xc3\xa9", false},
        {"\xff", false},
    };
    // A missing label is passed as a null pointer and printed as "(null)" when the check fails.
    for (const Row& row : rows) {
        EXPECT_EQ(is_agent_label(row.label ? row.label->c_str() : nullptr), row.valid)
            << (row.label ? *row.label : "(null)");
    }
}

}  // namespace
}  // namespace mireva::native
