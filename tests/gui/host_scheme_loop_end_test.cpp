// A private scheme's request answered around the end of the host's event loop: WebKit's request object is
// released on the main thread, as every WebKit object must be, whether the answer could still be posted there,
// was queued and dropped unrun when the loop ended, or came after the loop had ended. Each case runs its own host.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "host/gtk_host.hpp"

namespace mireva::test {
namespace {

// Watches every scheme request WebKit finalizes while it exists, by the request's path: whether it went on the
// main thread. The request type's finalizer is wrapped, so no request can go unseen. Made and destroyed on the
// main thread, with no host running.
class SchemeRequestWatch {
public:
    SchemeRequestWatch() : main_thread_(std::this_thread::get_id()) {
        request_class_ = G_OBJECT_CLASS(g_type_class_ref(WEBKIT_TYPE_URI_SCHEME_REQUEST));
        original_finalize_ = request_class_->finalize;
        current_ = this;
        request_class_->finalize = &finalized;
    }
    ~SchemeRequestWatch() {
        request_class_->finalize = original_finalize_;
        current_ = nullptr;
        g_type_class_unref(request_class_);
    }
    SchemeRequestWatch(const SchemeRequestWatch&) = delete;
    SchemeRequestWatch& operator=(const SchemeRequestWatch&) = delete;

    // Whether the request of that path went on the main thread; nothing while it has not gone.
    std::optional<bool> released_on_main(const std::string& path) const {
        std::lock_guard lock(mutex_);
        const auto it = on_main_.find(path);
        return it == on_main_.end() ? std::nullopt : std::optional<bool>(it->second);
    }

private:
    static void finalized(GObject* object) {
        SchemeRequestWatch* self = current_;
        const gchar* path = webkit_uri_scheme_request_get_path(WEBKIT_URI_SCHEME_REQUEST(object));
        {
            std::lock_guard lock(self->mutex_);
            self->on_main_[path != nullptr ? path : ""] = std::this_thread::get_id() == self->main_thread_;
        }
        self->original_finalize_(object);
    }

    static inline SchemeRequestWatch* current_ = nullptr;
    std::thread::id main_thread_;
    GObjectClass* request_class_ = nullptr;
    void (*original_finalize_)(GObject*) = nullptr;
    mutable std::mutex mutex_;
    std::map<std::string, bool> on_main_;
};

enum class Answer {
    queued_at_the_end,     // answered from another thread just before the quit: the closure is still queued
    after_the_loop_ended,  // answered from another thread once the loop has ended: the post is refused
};

struct AnswerCase {
    const char* name;
    Answer answer;
};

void PrintTo(const AnswerCase& answer_case, std::ostream* out) { *out << answer_case.name; }

class HostSchemeLoopEnd : public ::testing::TestWithParam<AnswerCase> {};

SchemeResponse served(const char* content_type, std::string body) {
    SchemeResponse response;
    response.content_type = content_type;
    response.body = std::move(body);
    return response;
}

// The page asks for /late.js as it loads.
Result<void> open_late_page(mireva::host::GtkHost& host) {
    WindowSpec spec;
    spec.label = spec.title = "late";
    spec.url = "mireva-app://localhost/late.html";
    return host.create_window(spec);
}

// Answers the responder on a thread of its own, which it goes with.
void answer_from_another_thread(SchemeResponder respond) {
    std::thread([respond = std::move(respond)]() mutable {
        respond(served("text/javascript", ""));
        respond = nullptr;
    }).join();
}

TEST_P(HostSchemeLoopEnd, TheRequestIsReleasedOnTheMainThread) {
    SchemeRequestWatch watch;
    {
        mireva::host::GtkHostOptions options;
        options.application_id = "com.halvoranlabs.mireva.desktop.schemeloopendtest";
        options.single_instance = false;
        mireva::host::GtkHost host(options);
        std::optional<SchemeResponder> late;
        HostHandlers handlers;
        handlers.schemes["mireva-app"] = [&](SchemeRequest request, SchemeResponder respond) {
            if (request.path != "/late.js") {
                respond(served("text/html", "<!doctype html><script src=\"/late.js\"></script>"));
                return;
            }
            if (GetParam().answer == Answer::queued_at_the_end) {
                // On the main thread inside the loop: the answer's closure can only run in a later turn, which the
                // quit below ends first.
                answer_from_another_thread(std::move(respond));
            } else {
                late = std::move(respond);
            }
            host.quit();
        };
        handlers.setup = [&host] { return open_late_page(host); };
        char name[] = "mireva_gui_loop_end_tests";
        char* arguments[] = {name, nullptr};
        EXPECT_EQ(host.run(1, arguments, std::move(handlers)), 0);
        if (GetParam().answer == Answer::after_the_loop_ended) {
            ASSERT_TRUE(late.has_value()) << "the page's script was never asked for";
            answer_from_another_thread(std::move(*late));
            late.reset();
        }
    }
    const auto on_main = watch.released_on_main("/late.js");
    ASSERT_TRUE(on_main.has_value()) << "the request was never released";
    EXPECT_TRUE(*on_main) << "the request was released on the answering thread";
}

INSTANTIATE_TEST_SUITE_P(Answers, HostSchemeLoopEnd,
                         ::testing::Values(AnswerCase{"QueuedWhenTheLoopEnds", Answer::queued_at_the_end},
                                           AnswerCase{"AfterTheLoopEnded", Answer::after_the_loop_ended}),
                         [](const ::testing::TestParamInfo<AnswerCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace mireva::test
