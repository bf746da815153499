// Paths between the file system's bytes and the texts of Qt's widgets, dialogs and drops.
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;

namespace tavolix {

// A path as the window shows it (see PathText): never the way back to the file.
QString ShownPath(std::string_view path);

// The bytes of a path that a dialog or a drop gave as text. Qt 6 replaces bytes that are not
// UTF-8 with U+FFFD; such names are matched back to the names on disk.
std::string PathOf(const QString& path);

// The local files of a drop, as bytes: taken from the raw URI list, whose percent escapes keep
// every byte, when there is one.
std::vector<std::string> DroppedPaths(const QMimeData& data);

}  // namespace tavolix
