// mireva-test-service: the local HTTPS test service on its own (with the agent chat), for demos and manual runs. It
// prints its port, the CA file to trust and the host names its certificate names, then serves until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <exception>

#include "testservice/chat_service.hpp"
#include "testservice/fennelwick_catalogue.hpp"
#include "testservice/fennelwick_packages.hpp"
#include "testservice/fennelwick_state.hpp"
#include "testservice/test_service.hpp"

int main() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before any thread starts, so only sigwait below sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        mireva::testservice::TestService service;
        // The agent chat answers too, so agent windows have someone to talk to.
        mireva::testservice::ChatService chat(service);
        // The launcher's sample catalogue; every other mini-app has a preview build, so the rest show as
        // not launchable.
        mireva::testservice::FennelwickCatalogue catalogue(service);
        mireva::testservice::FennelwickPackages packages(service);
        const auto items = mireva::testservice::FennelwickCatalogue::sample();
        // Each of them is the small board mini-app, which keeps its visits in the service's state.
        mireva::testservice::FennelwickState state(service);
        for (std::size_t i = 0; i < items.size(); i += 2) {
            packages.set(items[i].id, mireva::testservice::FennelwickState::mini_app());
        }
        std::printf("port %u\n", static_cast<unsigned>(service.port()));
        std::printf("ca %s\n", service.ca_file().c_str());
        for (const auto& host : service.host_names()) std::printf("url %s\n", service.base_url(host).c_str());
        std::printf("url https://127.0.0.1:%u/\n", static_cast<unsigned>(service.port()));
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        service.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mireva-test-service: %s\n", error.what());
        return 1;
    }
    return 0;
}
