/*
 * Serves a sample catalogue of mini-apps on two GET routes. The list route filters by a
 * case-insensitive name search and caps the full list at a limit, but always returns every
 * matching starred item beside it. The starred route returns only the starred items, as a bare
 * array. Both routes read a locked copy of the items through items(), so a test can replace the
 * list with set() while requests are being answered. An optional authorised check answers a
 * refused request with 401 before anything is read.
 */
#include "testservice/fennelwick_catalogue.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

namespace mireva::testservice {
namespace {

// Fields are written in the order id, name, description. An empty description becomes JSON null
// rather than "".
nlohmann::ordered_json item_json(const CatalogueItem& item) {
    nlohmann::ordered_json out;
    out["id"] = item.id;
    out["name"] = item.name;
    out["description"] =
        item.description.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(item.description);
    return out;
}

// Each byte goes through unsigned char so that bytes above 127 never reach std::tolower as
// negative values. Non-ASCII letters are left unchanged.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

FennelwickCatalogue::FennelwickCatalogue(HttpsServer& server, std::function<bool(const ServiceRequest&)> authorised)
    : authorised_(std::move(authorised)), items_(sample()) {
    server.route("GET", "/api/fennelwicks", [this](const ServiceRequest& request) { return list(request); });
    server.route("GET", "/api/fennelwicks/starred", [this](const ServiceRequest& request) { return starred(request); });
}

std::vector<CatalogueItem> FennelwickCatalogue::sample() {
    static const char* const names[] = {
        "Notes",           "Roadmap",           "Standup",       "Expense Report",   "Hiring Pipeline", "Design Review",
        "Bug Triage",      "Release Checklist", "Customer Map",  "Budget Planner",   "Team Calendar",   "Onboarding",
        "Sales Forecast",  "Inventory",         "Support Queue", "OKR Tracker",      "Meeting Minutes", "Vendor List",
        "Travel Requests", "Asset Register",    "Incident Log",  "Content Calendar", "Feedback Board",  "Lab Results",
        "Shift Planner",   "Contracts",         "Press Kit",     "Survey Builder",   "Office Seating",  "Leads",
        "Invoices",        "Time Sheets",       "Wiki",          "Quiz Maker",       "Kanban",          "Polls",
        "Recipes",         "Reading List",      "Mood Board",    "Change Log"};
    std::vector<CatalogueItem> out;
    int index = 0;
    for (const char* name : names) {
        char id[40];
        // The id ends in index+1 padded to twelve digits: the first item's id ends in 000000000001
        // and the fortieth's in 000000000040. The 40-byte buffer holds the 36 characters plus the
        // terminator.
        std::snprintf(id, sizeof id, "6d1f2a4c-0000-4000-8000-%012d", index + 1);
        CatalogueItem item;
        item.id = id;
        item.name = name;
        // Every third item (index 2, 5, 8 and so on) keeps an empty description, which item_json
        // writes as null.
        if (index % 3 != 2) item.description = std::string("The team's ") + lower(name) + ".";
        // Only indexes 0 to 5 are starred, so Notes through Design Review.
        item.starred = index < 6;
        out.push_back(std::move(item));
        ++index;
    }
    return out;
}

void FennelwickCatalogue::set(std::vector<CatalogueItem> items) {
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
}

std::vector<CatalogueItem> FennelwickCatalogue::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

Reply FennelwickCatalogue::list(const ServiceRequest& request) {
    // Without an authorised function, every request is answered.
    if (authorised_ && !authorised_(request)) return Reply::json(401, R"({"error":"Sign in to continue."})");
    const auto pairs = parse_form(request.query.value_or(""));
    // The term is lowered once here and each name is lowered in the loop, so "road" matches
    // "Roadmap".
    const std::string search = lower(single_value(pairs, "q").value_or(""));
    std::size_t limit = 20;
    if (auto text = single_value(pairs, "limit"))
        limit = std::clamp<std::size_t>(std::strtoul(text->c_str(), nullptr, 10), 1, 100);
    nlohmann::ordered_json out;
    out["starred"] = nlohmann::ordered_json::array();
    out["fennelwicks"] = nlohmann::ordered_json::array();
    // items() returns a copy taken under the lock, so the loop runs without holding the mutex.
    for (const auto& item : items()) {
        if (!search.empty() && lower(item.name).find(search) == std::string::npos) continue;
        // The limit does not cut starred items: with limit=1 and no search, "starred" holds all
        // six while "fennelwicks" holds only Notes.
        if (item.starred) out["starred"].push_back(item_json(item));
        if (out["fennelwicks"].size() < limit) out["fennelwicks"].push_back(item_json(item));
    }
    return Reply::json(200, out.dump());
}

Reply FennelwickCatalogue::starred(const ServiceRequest& request) {
    if (authorised_ && !authorised_(request)) return Reply::json(401, R"({"error":"Sign in to continue."})");
    // Any query is ignored here; all starred items are returned.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : items()) {
        if (item.starred) out.push_back(item_json(item));
    }
    return Reply::json(200, out.dump());
}

}  // namespace mireva::testservice
