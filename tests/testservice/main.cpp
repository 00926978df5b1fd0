// mireva-test-service: the local HTTPS test service on its own (with the agent chat), for demos and manual runs. It
// prints its port, the CA file to trust and the host names its certificate names, then serves until SIGINT or SIGTERM.
// With --update-feed=<folder> (what scripts/package.sh wrote: latest.json and the archive) it also serves that
// release as the update feed of updates.test, on a port of its own printed as "update-port <port>".

#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testservice/chat_extras_service.hpp"
#include "testservice/chat_service.hpp"
#include "testservice/fennelwick_catalogue.hpp"
#include "testservice/fennelwick_packages.hpp"
#include "testservice/fennelwick_state.hpp"
#include "testservice/test_service.hpp"
#include "testservice/upload_service.hpp"

namespace {

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> update_feed;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--update-feed=", 0) == 0) {
            update_feed = argument.substr(14);
        } else {
            std::fprintf(stderr, "mireva-test-service: unknown argument %s\n", argument.c_str());
            return 2;
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before any thread starts, so only sigwait below sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        // The feed shares the service's certificate, which must then name the update host too.
        mireva::testservice::HttpsServer::Options options;
        if (update_feed) options.host_names.push_back("updates.test");
        mireva::testservice::TestService service(options);
        // The agent chat answers too, so agent windows have someone to talk to.
        mireva::testservice::ChatService chat(service);
        // Uploads and transcription; the model list of the chat extras, made after them, is the one served.
        mireva::testservice::UploadService uploads(service, chat);
        mireva::testservice::ChatExtrasService chat_extras(service);
        // The launcher's sample catalogue; every other mini-app has a preview build, the rest show why they
        // cannot open (building, not built, no published version, a failed build; one check fails).
        mireva::testservice::FennelwickCatalogue catalogue(service);
        mireva::testservice::FennelwickPackages packages(service);
        std::vector<std::string> ids;
        for (const auto& item : mireva::testservice::FennelwickCatalogue::sample()) ids.push_back(item.id);
        // Each build is the small board mini-app, which keeps its visits in the service's state.
        mireva::testservice::FennelwickState state(service);
        packages.serve_catalogue(ids, mireva::testservice::FennelwickState::mini_app());
        std::printf("port %u\n", static_cast<unsigned>(service.port()));
        std::printf("ca %s\n", service.ca_file().c_str());
        for (const auto& host : service.host_names()) std::printf("url %s\n", service.base_url(host).c_str());
        std::printf("url https://127.0.0.1:%u/\n", static_cast<unsigned>(service.port()));
        // Files are read at each request, so a release packaged again is served at once.
        std::unique_ptr<mireva::testservice::HttpsServer> feed;
        if (update_feed) {
            using mireva::testservice::Reply;
            feed = std::make_unique<mireva::testservice::HttpsServer>(
                mireva::testservice::HttpsServer::Options{{"updates.test"}, 0, service.certificates()});
            const std::string folder = *update_feed;
            auto serve = [folder](const std::string& name, const std::string& type) {
                auto body = read_file(folder + "/" + name);
                return body ? Reply::text(200, std::move(*body), type) : Reply::empty(404);
            };
            feed->route("GET", "/apps/desktop/linux-x86_64/latest.json",
                        [serve](const auto&) { return serve("latest.json", "application/json"); });
            feed->route("GET", "/apps/desktop/linux-x86_64/:version/mireva-desktop.app.tar.gz",
                        [serve](const auto&) { return serve("mireva-desktop.app.tar.gz", "application/gzip"); });
            std::printf("update-port %u\n", static_cast<unsigned>(feed->port()));
        }
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        if (feed) feed->stop();
        service.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mireva-test-service: %s\n", error.what());
        return 1;
    }
    return 0;
}
