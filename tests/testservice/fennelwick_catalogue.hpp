#pragma once
// The workspace's Fennelwick catalogue as the launcher pages read it: dozens of mini-apps, some starred,
// searchable by name.
//
//   GET /api/fennelwicks?limit=N&q=TEXT   {"starred": [...], "fennelwicks": [...]} (the search applies to both)
//   GET /api/fennelwicks/starred          [...] (what older servers answer)

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testservice/https_server.hpp"

namespace mireva::testservice {

struct CatalogueItem {
    std::string id;
    std::string name;
    std::string description;  // empty: written as null
    bool starred = false;
};

class FennelwickCatalogue {
public:
    // Adds the two routes. With `authorised`, a request it refuses is answered 401.
    explicit FennelwickCatalogue(HttpsServer& server, std::function<bool(const ServiceRequest&)> authorised = {});

    // 40 mini-apps with UUID ids, the first 6 starred, in the server's order.
    static std::vector<CatalogueItem> sample();
    void set(std::vector<CatalogueItem> items);
    std::vector<CatalogueItem> items() const;

private:
    Reply list(const ServiceRequest& request);
    Reply starred(const ServiceRequest& request);

    std::function<bool(const ServiceRequest&)> authorised_;
    mutable std::mutex mutex_;
    std::vector<CatalogueItem> items_;
};

}  // namespace mireva::testservice
