/*
 * Writes and copies files through QSaveFile, which writes a temporary file and puts it in the
 * target's place only on commit. On any failure the function returns false with the device's error
 * text, and the uncommitted temporary file is discarded.
 */
#include "platform/WholeFile.h"

#include <QFile>
#include <QSaveFile>

namespace WholeFile {

namespace {
// Copies go through in pieces of this size, whatever the file's.
constexpr qint64 kCopyChunk = 1 << 20;

// A null error pointer drops the reason; the result is false either way.
bool failed(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}
} // namespace

bool replace(const QString &path, QByteArrayView content, QString *error)
{
    QSaveFile out(path);
    // A short write counts as a failure, and commit runs only after the whole content went out.
    if (!out.open(QIODevice::WriteOnly) || out.write(content.data(), content.size()) != content.size()
        || !out.commit())
        return failed(error, out.errorString());
    return true;
}

bool copy(const QString &source, const QString &destination, QString *error)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return failed(error, in.errorString());
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return failed(error, out.errorString());
    // One 1 MiB buffer is reused for every read, so memory stays fixed whatever the source's size.
    QByteArray chunk(kCopyChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 read = in.read(chunk.data(), chunk.size());
        // read gives -1 on an error and 0 at end of file.
        if (read < 0)
            return failed(error, in.errorString());
        if (read == 0)
            break;
        if (out.write(chunk.constData(), read) != read)
            return failed(error, out.errorString());
    }
    if (!out.commit())
        return failed(error, out.errorString());
    return true;
}

} // namespace WholeFile
