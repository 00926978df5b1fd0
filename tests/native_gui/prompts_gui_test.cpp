// The prompts as real dialogs: found among the toplevels, read back, drawn into the artifacts and answered
// by keys and buttons as a user would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.hpp"
#include "mireva_native.h"
#include "services/gtk_alert.hpp"
#include "services/login_item.hpp"

namespace mireva::native {
namespace {
using test::DialogWatcher;

// Reads a string property through g_object_get, which hands back a newly allocated copy that is
// freed here; an unset property reads as the empty string, so the comparisons never see a null
// pointer.
std::string string_property(GtkWidget* dialog, const char* name) {
    gchar* value = nullptr;
    g_object_get(dialog, name, &value, nullptr);
    std::string text = value != nullptr ? value : "";
    g_free(value);
    return text;
}

// Reads the dialog's message-type property, which decides its icon; the tests expect warning for
// destructive confirms and alerts, and info for plain confirms and the link prompt.
GtkMessageType message_type(GtkWidget* dialog) {
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(dialog, "message-type", &type, nullptr);
    return type;
}

// Looks a button up by its response id: the prompts put the confirming button at 0 and the other
// at 1, and a response with no button gives null, which MessageAlert uses to show that an alert
// has one button only.
GtkWidget* button_for(GtkWidget* dialog, int response) {
    return gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
}

// A missing button reads as the empty label, so a wrong layout fails the comparison instead of
// crashing; labels are compared raw, with any underscore kept, as "Re_move" shows.
std::string label_of(GtkWidget* button) { return button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : ""; }

// Style classes such as suggested-action and destructive-action are what colour a dialog button,
// so checking them checks how the choice looks.
bool has_class(GtkWidget* widget, const char* name) {
    return gtk_style_context_has_class(gtk_widget_get_style_context(widget), name);
}

// The labels the dialog really shows, in order: what a user reads, whatever the properties say.
std::vector<std::string> shown_label_texts(GtkWidget* dialog) {
    std::vector<std::string> texts;
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* item = children; item != nullptr; item = item->next) {
        // Hidden labels are skipped, so the list holds only text on screen; gtk_label_get_text
        // returns the text without markup, so getting back the literal "<b>" tags proves they were
        // never parsed as markup.
        if (GTK_IS_LABEL(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            texts.emplace_back(gtk_label_get_text(GTK_LABEL(item->data)));
        }
    }
    // Only the list is freed: gtk_container_get_children does not add references to the widgets it
    // returns.
    g_list_free(children);
    return texts;
}

// Gives the entry in the message area, or null when there is none; the link prompt's entry is
// expected there.
GtkWidget* entry_of(GtkWidget* dialog) {
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    GtkWidget* found = nullptr;
    for (GList* item = children; item != nullptr; item = item->next) {
        // The scan does not stop early, so with several entries the last one is returned.
        if (GTK_IS_ENTRY(item->data)) found = GTK_WIDGET(item->data);
    }
    g_list_free(children);
    return found;
}

// The five ways a user can end a prompt; the table tests map each one to the result the entry
// point must return.
enum class Answer { return_key, escape, first_button, second_button, close_window };

// Keys are sent through test::press_key to whatever widget is given, buttons are clicked by
// response id (0 first, 1 second), and close_window asks the window to close as a titlebar close
// button would.
void answer(GtkWidget* dialog, Answer how) {
    switch (how) {
        case Answer::return_key: test::press_key(dialog, GDK_KEY_Return); break;
        case Answer::escape: test::press_key(dialog, GDK_KEY_Escape); break;
        case Answer::first_button: gtk_button_clicked(GTK_BUTTON(button_for(dialog, 0))); break;
        case Answer::second_button: gtk_button_clicked(GTK_BUTTON(button_for(dialog, 1))); break;
        case Answer::close_window: gtk_window_close(GTK_WINDOW(dialog)); break;
    }
}

// The name and the informative text hold tags and an ampersand, and both must be shown exactly as
// given. The confirm label keeps its underscore, the confirming button is the default, and Return
// therefore answers true.
TEST(PromptsGui, DestructiveConfirmShowsOutsideTextLiterally) {
    const char* name = "Remove <b>x</b> & y?";
    const char* info = "The deployment <i>z</i> & its sign-in are forgotten on this computer.";
    DialogWatcher watcher([&](GtkWidget* dialog) {
        EXPECT_EQ(message_type(dialog), GTK_MESSAGE_WARNING);
        EXPECT_EQ(shown_label_texts(dialog), (std::vector<std::string>{name, info}));
        GtkWidget* confirm = button_for(dialog, 0);
        GtkWidget* cancel = button_for(dialog, 1);
        ASSERT_NE(confirm, nullptr);
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(label_of(confirm), "Re_move");
        // With use-underline off, the underscore in "Re_move" is shown as a character and makes no
        // mnemonic.
        EXPECT_FALSE(gtk_button_get_use_underline(GTK_BUTTON(confirm)));
        EXPECT_EQ(label_of(cancel), "Cancel");
        EXPECT_TRUE(has_class(confirm, GTK_STYLE_CLASS_DESTRUCTIVE_ACTION));
        // Being the default button is what lets the Return key further down confirm the prompt.
        EXPECT_TRUE(gtk_widget_has_default(confirm));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        test::save_screenshot(dialog, "confirm-destructive.png");
        answer(dialog, Answer::return_key);
    });
    EXPECT_TRUE(mireva_prompt_confirm(name, info, "Re_move", true));
    EXPECT_TRUE(watcher.seen());
}

// Only Return or the first button confirms; Escape, the second button and closing the window all
// count as not confirmed.
TEST(PromptsGui, ConfirmAnswers) {
    struct Row {
        Answer how;
        bool confirmed;
    };
    for (const Row& row : std::vector<Row>{{Answer::return_key, true},
                                           {Answer::escape, false},
                                           {Answer::first_button, true},
                                           {Answer::second_button, false},
                                           {Answer::close_window, false}}) {
        // The trace shows the row's Answer by its position, 0 for return_key through 4 for
        // close_window, so a failure names its row.
        SCOPED_TRACE(static_cast<int>(row.how));
        DialogWatcher watcher([&](GtkWidget* dialog) {
            EXPECT_EQ(message_type(dialog), GTK_MESSAGE_INFO);
            EXPECT_EQ(string_property(dialog, "text"), "Add Acme?");
            // A confirm that is not destructive (last argument false) marks its first button as
            // suggested and not as destructive.
            EXPECT_TRUE(has_class(button_for(dialog, 0), GTK_STYLE_CLASS_SUGGESTED_ACTION));
            EXPECT_FALSE(has_class(button_for(dialog, 0), GTK_STYLE_CLASS_DESTRUCTIVE_ACTION));
            // Only the Return row saves a screenshot, so the artifact is written once and not five
            // times.
            if (row.how == Answer::return_key) test::save_screenshot(dialog, "confirm.png");
            answer(dialog, row.how);
        });
        EXPECT_EQ(mireva_prompt_confirm("Add Acme?", "https://acme.example will be added.", "Add", false),
                  row.confirmed);
        EXPECT_TRUE(watcher.seen());
        // However it was answered, the dialog is gone before the next row starts, so each row's
        // watcher sees a dialog of its own.
        EXPECT_EQ(test::shown_message_dialog(), nullptr);
    }
}

// An alert shows its title and message literally, angle brackets and ampersand included, and
// offers OK alone.
TEST(PromptsGui, MessageAlert) {
    DialogWatcher watcher([&](GtkWidget* dialog) {
        EXPECT_EQ(message_type(dialog), GTK_MESSAGE_WARNING);
        EXPECT_EQ(shown_label_texts(dialog),
                  (std::vector<std::string>{"Could Not Sign In", "The deployment <x> answered 502 & nothing else."}));
        EXPECT_EQ(label_of(button_for(dialog, 0)), "OK");
        EXPECT_EQ(button_for(dialog, 1), nullptr);
        test::save_screenshot(dialog, "message.png");
        answer(dialog, Answer::return_key);
    });
    mireva_prompt_message("Could Not Sign In", "The deployment <x> answered 502 & nothing else.");
    EXPECT_TRUE(watcher.seen());
}

TEST(PromptsGui, DeploymentLinkDialog) {
    // Filled with '#' so any byte the call leaves unwritten can still be seen afterwards.
    std::array<char, 4096> out;
    out.fill('#');
    DialogWatcher watcher([&](GtkWidget* dialog) {
        EXPECT_EQ(message_type(dialog), GTK_MESSAGE_INFO);
        EXPECT_EQ(shown_label_texts(dialog),
                  (std::vector<std::string>{"Add a Deployment", "Paste the link your administrator sent you."}));
        GtkWidget* entry = entry_of(dialog);
        ASSERT_NE(entry, nullptr);
        // The initial link fills the entry as plain text, tags and all.
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "https://<b>old</b>.example");
        EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(entry)), "https://mireva.example.com");
        int width = 0;
        int height = 0;
        gtk_widget_get_size_request(entry, &width, &height);
        EXPECT_EQ(width, 360);
        EXPECT_EQ(height, 24);
        // The entry holds the focus when the dialog opens, so a paste goes straight into it.
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)), entry);
        EXPECT_EQ(label_of(button_for(dialog, 0)), "Connect");
        EXPECT_EQ(label_of(button_for(dialog, 1)), "Cancel");
        EXPECT_TRUE(gtk_widget_has_default(button_for(dialog, 0)));
        test::save_screenshot(dialog, "deployment-link.png");
        // Replaces the initial text with a link surrounded by spaces, a tab and extra bytes, all
        // of which must be stripped from what is written back.
        gtk_entry_set_text(GTK_ENTRY(entry), " \t https://mireva.example.org/acme\xe3\x80\x80 ");
        // Return in the field confirms: the field activates the default button.
        answer(entry, Answer::return_key);
    });
    // The capacity given is the whole 4096-byte array.
    EXPECT_TRUE(mireva_prompt_deployment_link("Paste the link your administrator sent you.",
                                              "https://<b>old</b>.example", out.data(), 4096));
    EXPECT_TRUE(watcher.seen());
    EXPECT_STREQ(out.data(), "https://mireva.example.org/acme");
}

// Each row types a link, answers in one way and checks the result, the bytes written and the bytes
// past the capacity.
TEST(PromptsGui, DeploymentLinkAnswers) {
    struct Row {
        const char* name;
        Answer how;
        std::string typed;
        std::intptr_t capacity;
        bool result;
        const char* written;  // null: the buffer is untouched
    };
    const std::vector<Row> rows = {
        {"Connect", Answer::first_button, "https://a.example", 64, true, "https://a.example"},
        {"too long for the buffer", Answer::first_button, "https://a.example", 10, true, ""},
        {"nine bytes fit ten", Answer::first_button, " 123456789 ", 10, true, "123456789"},
        {"Cancel", Answer::second_button, "https://a.example", 64, false, nullptr},
        {"Escape", Answer::escape, "https://a.example", 64, false, nullptr},
        {"closed", Answer::close_window, "https://a.example", 64, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Larger than every capacity in the table, so bytes beyond the capacity can be checked as
        // well.
        std::array<char, 80> out;
        out.fill('#');
        DialogWatcher watcher([&](GtkWidget* dialog) {
            gtk_entry_set_text(GTK_ENTRY(entry_of(dialog)), row.typed.c_str());
            answer(dialog, row.how);
        });
        EXPECT_EQ(mireva_prompt_deployment_link("Paste a link.", "", out.data(), row.capacity), row.result);
        EXPECT_TRUE(watcher.seen());
        if (row.written != nullptr) {
            EXPECT_STREQ(out.data(), row.written);
        } else {
            // A refused or cancelled prompt must not write even a terminator into the first byte.
            EXPECT_EQ(out[0], '#');
        }
        // Nothing may land at or past the capacity: with capacity 10, bytes 10 to 79 all stay '#'.
        for (std::size_t i = static_cast<std::size_t>(row.capacity); i < out.size(); ++i) ASSERT_EQ(out[i], '#');
    }
}

// A quit while a prompt is up (the host's quit, from a signal or the menu) ends it as its Cancel; prompts asked
// for after that answer so at once and show nothing, so the quit is never held by a dialog nobody answers.
TEST(PromptsGui, AQuitEndsTheOpenPromptAsACancelAndLaterOnesShowNothing) {
    // The watcher ends the prompts for quit instead of answering, and the confirm must then return
    // false as a Cancel would.
    DialogWatcher watcher([](GtkWidget*) { mireva_prompts_end_for_quit(); });
    EXPECT_FALSE(mireva_prompt_confirm("Connect to b.example?", "b.example will be added.", "Connect", false));
    EXPECT_TRUE(watcher.seen());
    EXPECT_EQ(test::shown_message_dialog(), nullptr);

    // This watcher would confirm any dialog it saw, so the false results below come from the quit
    // and not from an answer.
    DialogWatcher later([](GtkWidget* dialog) { answer(dialog, Answer::return_key); }, 1);
    std::array<char, 16> out;
    out.fill('#');
    EXPECT_FALSE(mireva_prompt_confirm("Add Acme?", "https://acme.example will be added.", "Add", false));
    EXPECT_FALSE(mireva_prompt_deployment_link("Paste a link.", "https://a.example", out.data(), 16));
    mireva_prompt_message("Could Not Sign In", "Try again.");
    EXPECT_FALSE(later.seen());
    // The refused link prompt left its buffer untouched.
    EXPECT_EQ(out[0], '#');
}

// Each call here has an argument the entry points refuse: an unacceptable title, a null title, a
// null message, a capacity of zero or below, a null buffer or an unacceptable initial link. None
// may show a dialog.
TEST(PromptsGui, RefusedInputShowsNoDialog) {
    DialogWatcher watcher([](GtkWidget* dialog) { answer(dialog, Answer::escape); }, 1);
    std::array<char, 8> out;
    out.fill('#');
    EXPECT_FALSE(mireva_prompt_confirm("caf\xc3", "i", "OK", false));
    EXPECT_FALSE(mireva_prompt_confirm(nullptr, "i", "OK", false));
    mireva_prompt_message("m", nullptr);
    EXPECT_FALSE(mireva_prompt_deployment_link("i", "", out.data(), 0));
    EXPECT_FALSE(mireva_prompt_deployment_link("i", "", out.data(), -5));
    EXPECT_FALSE(mireva_prompt_deployment_link("i", "", nullptr, 8));
    EXPECT_FALSE(mireva_prompt_deployment_link("i", "\xff", out.data(), 8));
    EXPECT_FALSE(watcher.seen());
    // The bytes are compared with an explicit length, since the buffer holds no terminator.
    EXPECT_EQ(std::string(out.data(), 8), "########");
}

// Off the main thread every entry point answers its failure value at once and shows nothing.
TEST(PromptsGui, OffTheMainThread) {
    DialogWatcher watcher([](GtkWidget* dialog) { answer(dialog, Answer::escape); }, 1);
    // Made on the main thread so that adding the agent button off it has a real window to refuse.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::array<char, 8> out;
    out.fill('#');
    // The results start at the opposite of failure, so finding them false afterwards proves each
    // call returned its failure value.
    bool confirm = true;
    bool link = true;
    bool settings = true;
    bool button = true;
    // Start at 0 so that finding 5 afterwards proves both login-item calls wrote that value.
    std::uint32_t status = 0;
    std::uint32_t changed = 0;
    std::thread([&] {
        confirm = mireva_prompt_confirm("m", "i", "OK", false);
        mireva_prompt_message("m", "i");
        link = mireva_prompt_deployment_link("i", "", out.data(), 8);
        status = mireva_login_item_status();
        changed = mireva_login_item_set_enabled(true);
        settings = mireva_login_item_open_settings();
        // The callback fails the test if it is ever run.
        mireva_login_item_initialize([] { ADD_FAILURE() << "initialised off the main thread"; });
        button = mireva_window_add_agent_button(window, "main", [](const char*) {});
    }).join();
    EXPECT_FALSE(confirm);
    EXPECT_FALSE(link);
    EXPECT_FALSE(settings);
    EXPECT_FALSE(button);
    EXPECT_EQ(status, 5u);
    EXPECT_EQ(changed, 5u);
    // The refused agent button left the window without a titlebar.
    EXPECT_EQ(gtk_window_get_titlebar(GTK_WINDOW(window)), nullptr);
    EXPECT_EQ(std::string(out.data(), 8), "########");
    // A dialog would have blocked its call until the watcher answered it.
    EXPECT_FALSE(watcher.seen());
    gtk_widget_destroy(window);
}

TEST(PromptsGui, LoginApprovalAlert) {
    DialogWatcher watcher([&](GtkWidget* dialog) {
        EXPECT_EQ(message_type(dialog), GTK_MESSAGE_INFO);
        EXPECT_EQ(string_property(dialog, "text"), "Allow Mireva to Open at Login");
        EXPECT_EQ(label_of(button_for(dialog, 0)), "Open Startup Applications");
        EXPECT_EQ(label_of(button_for(dialog, 1)), "Not Now");
        test::save_screenshot(dialog, "login-item-approval.png");
        answer(dialog, Answer::second_button);
    });
    // The answer is reported by button index, and "Not Now", the second button, is index 1.
    EXPECT_EQ(run_gtk_alert(login_approval_alert()).button, 1);
    EXPECT_TRUE(watcher.seen());
}

}  // namespace
}  // namespace mireva::native
