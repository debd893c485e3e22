#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>

// Files replaced whole: the new content is written beside the file and
// renamed over it, so that an interrupted write leaves the old file or the
// new one, never half of one and never none. Every write, the size that
// reached the disk and the sync are checked before the rename: a full disk
// must never turn a file into an empty one while the write reports success.
// The folder is synced after the rename, so that the new name survives a
// power cut too.
namespace WholeFile {

// What a file is called while it is being written beside its final name. A
// file with this ending was left by a write that never finished.
inline constexpr QLatin1StringView kPartialSuffix{".kolvistart-partial"};

// Writes `content` as the whole of the file at `path`; false, with the
// reason in `error`, when it cannot be written. The file at `path` is then
// as it was.
bool replace(const QString &path, QByteArrayView content, QString *error = nullptr);

// Replaces `destination` by a byte-for-byte copy of `source`.
bool copy(const QString &source, const QString &destination, QString *error = nullptr);

} // namespace WholeFile
