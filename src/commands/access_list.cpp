/*
 * Decides whether a window's page may send a command. A key is found by binary search in the
 * sorted allowed and denied lists, and each entry's window patterns are matched against the
 * caller's label by a wildcard matcher. A call passes only from a local page, when no denied entry
 * matches and some allowed entry does; any other outcome is a refusal naming the key.
 */
#include "commands/access_list.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "kernel/url.hpp"
#include "platform/app_config.hpp"

namespace mireva {

namespace {

// lower_bound needs the lists sorted by key in byte order; a key that is absent gives nullptr.
const AccessListKey* find_key(std::span<const AccessListKey> keys, std::string_view key) {
    const auto it = std::lower_bound(keys.begin(), keys.end(), key,
                                     [](const AccessListKey& entry, std::string_view k) { return entry.key < k; });
    // lower_bound finds the first key that is not smaller, so equality is still checked.
    return it != keys.end() && it->key == key ? &*it : nullptr;
}

bool any_entry_matches(std::span<const AccessListKey> keys, std::string_view key, std::string_view label) {
    const AccessListKey* found = find_key(keys, key);
    if (!found) return false;
    return std::any_of(found->entries.begin(), found->entries.end(), [&](const AccessEntry& entry) {
        return std::any_of(entry.windows.begin(), entry.windows.end(),
                           [&](std::string_view pattern) { return window_label_matches(pattern, label); });
    });
}

}  // namespace

bool window_label_matches(std::string_view pattern, std::string_view label) {
    // Greedy matching with one back-track point: on a mismatch, let the last '*' swallow one more character.
    std::size_t p = 0, l = 0;
    std::size_t star = std::string_view::npos, star_label = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_label = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // A mismatch after a '*' restarts just past it, with the star taking one more label
            // character. Example: pattern "a*c" against "abc". 'a' matches, the star is recorded
            // at label position 1, 'c' against 'b' fails, the star takes 'b', and 'c' then
            // matches, giving true.
            p = star + 1;
            l = ++star_label;
        } else {
            // A mismatch with no earlier '*' cannot be recovered.
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_local_page_url(std::string_view url) {
    const auto parsed = Url::parse(url);
    if (!parsed) return false;
    // The private scheme counts as local with any host; the app scheme also needs the app host.
    if (parsed->scheme() == kFennelwickScheme) return true;
    return parsed->scheme() == kAppScheme && parsed->host() == kAppHost;
}

Result<void> check_command_access(const AccessList& list, std::string_view key, std::string_view window_label,
                                  std::optional<std::string_view> committed_url) {
    // Every entry admits local pages only, so a remote page, or one whose URL is unknown, gets nothing.
    const bool admitted = committed_url && is_local_page_url(*committed_url) &&
                          !any_entry_matches(list.denied, key, window_label) &&
                          any_entry_matches(list.allowed, key, window_label);
    // Every refusal has one text, whatever the reason: a remote page, a denied entry, or no
    // allowed entry.
    if (!admitted) {
        std::string text = "Command ";
        text.append(key).append(" not allowed by ACL");
        return fail(std::move(text));
    }
    return success();
}

// The same check against the list resolved at build time.
Result<void> check_command_access(std::string_view key, std::string_view window_label,
                                  std::optional<std::string_view> committed_url) {
    return check_command_access(resolved_access_list(), key, window_label, committed_url);
}

}  // namespace mireva
