#pragma once
// A small but real mini-app and the service's state routes it uses, so a hosted window can be tested (and
// demonstrated) along its whole road: the runtime imports the user module, which reads the mini-app's
// stored state, writes it back through a transaction, draws a page and so lets the guest report ready.
//
//   GET  /api/fennelwick-state/:id/user          the stored state of the mini-app (an object, {} at first)
//   POST /api/fennelwick-state/transaction       {"sourceFennelwickId", "operations": [{"fennelwickId",
//                                                "type": "set", "key", "value"}]} -> the state afterwards
//
// Both answer 401 unless the request carries a live access token of the service as a bearer token.

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "testservice/fennelwick_packages.hpp"
#include "testservice/test_service.hpp"

namespace mireva::testservice {

class FennelwickState {
public:
    explicit FennelwickState(TestService& service);

    // The mini-app: each start counts a visit in its state and shows the board with the visit saved, and a note
    // field that has the page's focus; Return there saves the typed note under "note". Without `keep_state` it
    // only draws the board (for measuring the window's own cost).
    static PreviewPackage mini_app(bool keep_state = true);
    // A mini-app that reads its state and then never finishes drawing, so its guest never reports.
    static PreviewPackage silent_mini_app();
    // A hostile mini-app: it tries to navigate to another origin, open a window, reach the service on its loopback
    // address past the bridge (`port`), run an inline script and evaluated code, and read and write the state of
    // the mini-app `other_id`; it saves what each attempt achieved in its own state under "report" (each
    // {"done": bool, "value" or "error"}) and draws that list.
    static PreviewPackage hostile_mini_app(const std::string& other_id, int port);

    nlohmann::json state(const std::string& id) const;
    std::size_t transactions() const;

private:
    Reply read(const ServiceRequest& request);
    Reply transact(const ServiceRequest& request);
    bool authorised(const ServiceRequest& request) const;

    TestService& service_;
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> states_;
    std::size_t transactions_ = 0;
};

}  // namespace mireva::testservice
