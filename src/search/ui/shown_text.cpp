#include "search/ui/shown_text.h"

#include <algorithm>

namespace tavolix {

QString ShownText(std::string_view utf8) {
    // No character takes more than four bytes, so this prefix holds all that is shown; decoding
    // only it keeps a paint from converting megabytes.
    constexpr std::size_t kPrefixBytes = 4 * static_cast<std::size_t>(kShownTextChars);
    QString text =
        QString::fromUtf8(utf8.data(), static_cast<qsizetype>(std::min(utf8.size(), kPrefixBytes)));
    if (utf8.size() <= kPrefixBytes && text.size() <= kShownTextChars) return text;
    qsizetype cut = std::min(text.size(), kShownTextChars);
    if (cut > 0 && text[cut - 1].isHighSurrogate()) --cut;
    text.truncate(cut);
    text += QChar(0x2026);
    return text;
}

}  // namespace tavolix
