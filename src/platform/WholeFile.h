#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Files replaced whole: the new content is written beside the file and
// renamed over it, so that an interrupted write leaves the old file or the
// new one, never half of one and never none.
namespace WholeFile {

// Writes `content` as the whole of the file at `path`; false, with the
// reason in `error`, when it cannot be written.
bool replace(const QString &path, QByteArrayView content, QString *error = nullptr);

// Replaces `destination` by a byte-for-byte copy of `source`.
bool copy(const QString &source, const QString &destination, QString *error = nullptr);

} // namespace WholeFile
