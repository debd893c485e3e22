#include "platform/fs/WholeFile.h"

#include "platform/fs/FsBasics.h"
#include "platform/fs/Durability.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>


namespace WholeFile {

namespace {

// Copies go through in pieces of this size, whatever the file's.
constexpr qint64 kCopyChunk = 1 << 20;

using FsBasics::failed;
using FsBasics::systemError;

// Writes what `produce` hands over (it returns false when it cannot) into a
// file beside `path`, and renames that file over `path` only once every byte
// is on the disk.
bool writeBeside(const QString &path, const std::function<bool(QFile &out, QString *error)> &produce,
                 QString *error)
{
    QFile out(path + kPartialSuffix);
    // Unbuffered: a write that the disk refuses fails here, not in a flush
    // whose failure Qt may not report.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return failed(error, out.errorString());
    const auto abandon = [&](const QString &reason) {
        out.close();
        out.remove();
        return failed(error, reason);
    };
    QString reason;
    if (!produce(out, &reason))
        return abandon(reason);
    const qint64 expected = out.pos();
    if (out.size() != expected)
        return abandon(QStringLiteral("%1 of %2 bytes written").arg(out.size()).arg(expected));
    out.close();
    if (out.error() != QFileDevice::NoError)
        return abandon(out.errorString());
    // On the disk before it takes the name: a power cut must not leave the
    // name on a file whose data never got there.
    if (!Durability::syncFile(out.fileName(), &reason))
        return abandon(reason);
    // rename() replaces the file in one step, also when it exists.
    if (std::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString reason = systemError();
        out.remove();
        return failed(error, reason);
    }
    // The new name itself is durable only once its folder is.
    if (!Durability::syncFolder(QFileInfo(path).absolutePath(), &reason))
        return failed(error, reason);
    return true;
}

bool writeAll(QFile &out, QByteArrayView bytes, QString *error)
{
    if (out.write(bytes.data(), bytes.size()) != bytes.size())
        return failed(error, out.errorString());
    return true;
}

} // namespace

bool replace(const QString &path, QByteArrayView content, QString *error)
{
    return writeBeside(path, [content](QFile &out, QString *reason) { return writeAll(out, content, reason); }, error);
}

bool copy(const QString &source, const QString &destination, QString *error)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return failed(error, in.errorString());
    return writeBeside(
        destination,
        [&in](QFile &out, QString *reason) {
            QByteArray chunk(kCopyChunk, Qt::Uninitialized);
            for (;;) {
                const qint64 read = in.read(chunk.data(), chunk.size());
                if (read < 0)
                    return failed(reason, in.errorString());
                if (read == 0)
                    return true;
                if (!writeAll(out, QByteArrayView(chunk.constData(), read), reason))
                    return false;
            }
        },
        error);
}

} // namespace WholeFile
