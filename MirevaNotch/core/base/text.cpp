/*
 * Splits UTF-8 text into grapheme clusters with ICU's root-locale character break iterator working
 * directly on the UTF-8 bytes, and falls back to single code points when the iterator cannot be
 * set up. The file also counts UTF-16 units and upper-cases through ICU. grapheme_clusters just
 * collects what for_each_grapheme_cluster visits.
 */
#include "base/text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace mireva::native::text {
namespace {

// Decodes the code point at offset i, moving i past it; invalid bytes give a negative value.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
    UChar32 c = 0;
    auto index = static_cast<int32_t>(i);
    // U8_NEXT advances index by at least one byte, so the callers' loops end even on invalid
    // input, where c comes back negative.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(index);
    return c;
}

}  // namespace

void for_each_grapheme_cluster(std::string_view text, const std::function<bool(std::string_view)>& visit) {
    if (text.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    // The UText wraps the caller's bytes rather than copying them, so text must stay alive until
    // utext_close below.
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && breaks) breaks->setText(utext, status);
    if (U_FAILURE(status) || !breaks) {
        breaks.reset();
        utext_close(utext);
        // Without ICU's data every code point stands alone; the caller still gets whole code points.
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t start = i;
            next_code_point(text, i);
            if (!visit(text.substr(start, i - start))) return;
        }
        return;
    }
    // UTF-8 UText indices are byte offsets into the original text.
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        if (!visit(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)))) break;
    }
    // The iterator that was given the UText is destroyed before the UText is closed.
    breaks.reset();
    utext_close(utext);
}

std::vector<std::string_view> grapheme_clusters(std::string_view text) {
    std::vector<std::string_view> clusters;
    for_each_grapheme_cluster(text, [&](std::string_view cluster) {
        clusters.push_back(cluster);
        return true;
    });
    return clusters;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const UChar32 c = next_code_point(text, i);
        // Code points above U+FFFF need a surrogate pair. An invalid byte yields a negative c and
        // counts as one unit.
        units += (c > 0xFFFF) ? 2 : 1;
    }
    return units;
}

std::string upper_cased(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace mireva::native::text
