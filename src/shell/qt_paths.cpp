// Paths between the file system's bytes and Qt's texts.
#include "shell/qt_paths.h"

#include <QFile>
#include <QMimeData>
#include <QUrl>

#include "platform/path_text.h"

namespace tavolix {

namespace {

// Returns -1 for a non-hex character, which lets the caller tell it from the valid digit 0.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "file:///a/%D6%D0" (or "file://localhost/...") to its path bytes; empty for other URIs.
std::string LocalFileOfUri(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (uri.substr(0, kScheme.size()) != kScheme) return {};
    uri.remove_prefix(kScheme.size());
    const std::size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost") return {};
    uri.remove_prefix(slash);
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        // Both digits must exist and be valid; otherwise the percent sign is kept as an ordinary
        // character, as in "/50%".
        if (uri[i] == '%' && i + 2 < uri.size() && HexDigit(uri[i + 1]) >= 0 &&
            HexDigit(uri[i + 2]) >= 0) {
            // For %D6 this gives 13 * 16 + 6 = 214, stored as one raw byte with no assumption
            // about the name's encoding.
            path += static_cast<char>(HexDigit(uri[i + 1]) * 16 + HexDigit(uri[i + 2]));
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

}  // namespace

QString ShownPath(std::string_view path) {
    const std::string text = PathText(path);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string PathOf(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    return RecoverPathBytes(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

std::vector<std::string> DroppedPaths(const QMimeData& data) {
    std::vector<std::string> paths;
    // The raw list is read first because its escapes can hold bytes that are not valid UTF-8,
    // which a trip through QUrl and QString might not preserve.
    const QByteArray list = data.data(QStringLiteral("text/uri-list"));
    if (!list.isEmpty()) {
        std::string_view rest(list.constData(), static_cast<size_t>(list.size()));
        while (!rest.empty()) {
            std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            // A last line without a newline consumes everything left, which ends the loop.
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            // The uri-list format ends lines with CRLF, and a leftover carriage return would
            // become part of the file name.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty() || line.front() == '#') continue;
            std::string path = RecoverPathBytes(LocalFileOfUri(line));
            // %00 names no file; kept, it would open the shorter path before it.
            if (!path.empty() && path.find('\0') == std::string::npos)
                paths.push_back(std::move(path));
        }
        // One usable path is enough to skip the fallback, so the same files are not added twice.
        if (!paths.empty()) return paths;
    }
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) paths.push_back(PathOf(url.toLocalFile()));
    return paths;
}

}  // namespace tavolix
