#pragma once

#include <QFileInfo>
#include <QMap>
#include <QString>

#include <atomic>

class Xml;

// General helpers.
namespace MiscUtils {

// Creates the folder that `path` lies in, with every missing folder above it.
// A folder that cannot be created ends the program with a message.
void CreateFilePath(const QString &path);

// The MD5 digest of the file's bytes as 32 lower-case hexadecimal digits. The
// file is read in chunks, so memory stays bounded however large it is. A file
// that cannot be opened or read is an unexpected error.
QString md5File(const QFileInfo &file);
// The same for the file at `path`. While it reads, setting `*stop` abandons
// the digest with WorkerStopped: a worker that ends early leaves no long read
// running behind it.
QString md5File(const QString &path, const std::atomic_bool *stop);

// A file-list entry as a dictionary: Xml::childTexts.
QMap<QString, QString> xmlToDictionary(const Xml &node);

// The macOS product version ("10.13.6"), or the empty text when it cannot be told.
QString getOSXVersion();
// The hardware serial number exactly as the registry listing prints it (with its
// line end), or the empty text when the command fails.
QString getOSXSerial();

// "512 Byte", "1 KB", "5 MB", "2 GB": whole units, truncated, never rounded.
QString formatFileSize(qint64 count);
QString formatFileSize(quint64 count);

// "07", "01:05", "01:01:05": a field of zero minutes is left out, also when
// hours are shown, and hours keep their last two digits.
QString SecondsToTime(qint64 seconds);
// The last `width` characters of "0" followed by the number.
QString PadZero(qint64 number, qint64 width);

} // namespace MiscUtils
