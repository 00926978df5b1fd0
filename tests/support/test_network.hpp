#pragma once
// Client settings that reach the local HTTPS test service: each of its host names mapped to 127.0.0.1 on
// its port, and its CA trusted unless a test wants to see an unknown certificate refused.

#include "net/http_client.hpp"
#include "testservice/https_server.hpp"

namespace mireva::test {

inline net::TestNetwork test_network_for(const testservice::HttpsServer& server, bool trust_ca = true) {
    net::TestNetwork network;
    if (trust_ca) network.ca_file = server.ca_file();
    for (const auto& host : server.host_names()) network.hosts.push_back({host, server.port(), "127.0.0.1"});
    return network;
}

// The same for URLs that name no port (the update feed's): each host name's port 443 is sent to the server's
// own port, so no test binds the real 443, which only root may.
inline net::TestNetwork test_network_for_port_443(const testservice::HttpsServer& server, bool trust_ca = true) {
    net::TestNetwork network = test_network_for(server, trust_ca);
    for (auto& mapping : network.hosts) {
        mapping.port = 443;
        mapping.connect_port = server.port();
    }
    return network;
}

// Two deployments of the service that share one CA (the second made with the first's certificates):
// api.test reaches the first, api2.test the second.
inline net::TestNetwork test_network_for_deployments(const testservice::HttpsServer& first,
                                                     const testservice::HttpsServer& second) {
    net::TestNetwork network;
    network.ca_file = first.ca_file();
    network.hosts.push_back({"api.test", first.port(), "127.0.0.1"});
    network.hosts.push_back({"api2.test", second.port(), "127.0.0.1"});
    return network;
}

}  // namespace mireva::test
