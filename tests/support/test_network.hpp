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
