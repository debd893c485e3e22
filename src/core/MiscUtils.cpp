/*
 * Small helpers used across the launcher. CreateFilePath makes the folder for a file path through
 * ShellUtils::mkdir and ends the run with a localized message on failure. md5File computes an MD5
 * digest, reading fixed chunks, with an optional stop flag. getOSXVersion and getOSXSerial read
 * system commands, given ten seconds each. The formatting functions turn byte counts and durations
 * into progress texts; SecondsToTime splits seconds with truncatedQuotient and pads each field
 * with PadZero.
 */
#include "core/MiscUtils.h"

#include "core/LocalizedStrings.h"
#include "core/ShellUtils.h"
#include "platform/run/CommandRunner.h"
#include "platform/run/MainThread.h"
#include "platform/formats/Md5.h"
#include "platform/run/UnexpectedError.h"
#include "platform/formats/Xml.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace {

// A decimal million: the digest never holds more of the file than this.
constexpr qint64 kDigestChunk = 1000000;

// Printed by awk once for every line of the registry listing that names the
// serial number.
const char kSerialCommand[] =
    R"cmd(ioreg -l | awk '/IOPlatformSerialNumber/ { split($0, line, "\""); printf("%s\n", line[4]); }')cmd";

// Divides through double and truncates toward zero: 7325 / 3600 gives 2.
qint64 truncatedQuotient(qint64 dividend, qint64 divisor)
{
    return qint64(std::trunc(double(dividend) / double(divisor)));
}

} // namespace

namespace MiscUtils {

void CreateFilePath(const QString &path)
{
    // Drops the last path level, the file's own name: "/a/b/c.txt" gives "/a/b".
    QStringList levels = path.split(QLatin1Char('/'));
    levels.removeLast();
    const QString folder = levels.join(QLatin1Char('/'));
    if (!ShellUtils::mkdir(folder))
        MainThread::endWithMessage(
            LocalizedStrings::fill(LocalizedStrings::kErrorMkdir(), QStringLiteral("{path}"), folder));
}

QString md5File(const QFileInfo &file)
{
    return md5File(file.filePath(), nullptr);
}

QString md5File(const QString &path, const std::atomic_bool *stop)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw UnexpectedError(QStringLiteral("Cannot open %1: %2").arg(path, in.errorString()));
    Md5 digest;
    QByteArray chunk(kDigestChunk, Qt::Uninitialized);
    for (;;) {
        // The stop flag is checked before every read, so a stop is seen at most one chunk late. An
        // empty file ends on the first read with the digest of no bytes.
        if (stop && stop->load(std::memory_order_relaxed))
            throw WorkerStopped{};
        const qint64 read = in.read(chunk.data(), kDigestChunk);
        if (read < 0)
            throw UnexpectedError(QStringLiteral("Cannot read %1: %2").arg(path, in.errorString()));
        if (read == 0)
            break;
        digest.addData(QByteArrayView(chunk.constData(), read));
    }
    return QString::fromLatin1(digest.hexResult());
}

QMap<QString, QString> xmlToDictionary(const Xml &node)
{
    return node.childTexts();
}

// Both only read what the system knows already.
constexpr std::chrono::seconds kSystemQueryTimeLimit{10};

QString getOSXVersion()
{
    const CommandResult result = CommandRunner::run(QStringLiteral("sw_vers"), {}, kSystemQueryTimeLimit);
    if (!result.succeeded() || result.output.isEmpty())
        return {};
    // Compiled once, the pattern captures the digits and dots after "ProductVersion:" in the
    // sw_vers output; output without that line gives the empty text.
    static const QRegularExpression version(QStringLiteral("ProductVersion:\\s+([0-9\\.]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = version.match(QString::fromUtf8(result.output));
    return match.hasMatch() ? match.captured(1) : QString();
}

QString getOSXSerial()
{
    const CommandResult result = CommandRunner::runShell(QString::fromLatin1(kSerialCommand), kSystemQueryTimeLimit);
    if (!result.succeeded())
        return {};
    // The output is returned untrimmed. A listing without the serial line gives the empty text
    // even though the command succeeded.
    return QString::fromUtf8(result.output);
}

QString formatFileSize(quint64 count)
{
    constexpr quint64 kKilo = 1024;
    if (count < kKilo)
        return QString::number(count) + QStringLiteral(" Byte");
    const auto scaled = [count](int divisions) {
        // Truncates rather than rounds: 1536 bytes is 1.5 KB and shows "1 KB"; 1048575 is just
        // under a MB and shows "1023 KB".
        return QString::number(quint64(std::trunc(double(count) / std::pow(1024.0, divisions))));
    };
    if (count < kKilo * kKilo)
        return scaled(1) + QStringLiteral(" KB");
    if (count < kKilo * kKilo * kKilo)
        return scaled(2) + QStringLiteral(" MB");
    return scaled(3) + QStringLiteral(" GB");
}

QString formatFileSize(qint64 count)
{
    // A negative count (a length nobody announced) reads as itself rather than
    // as twenty digits of its bit pattern.
    if (count < 0)
        return QString::number(count) + QStringLiteral(" Byte");
    return formatFileSize(quint64(count));
}

QString SecondsToTime(qint64 seconds)
{
    // Worked example: 7325 seconds is 2 hours, leaving 125 seconds, which is 2 minutes with 5
    // left, giving "02:02:05".
    const qint64 hours = truncatedQuotient(seconds, 3600);
    const qint64 minutes = truncatedQuotient(seconds - hours * 3600, 60);
    const qint64 rest = seconds - hours * 3600 - minutes * 60;

    QString text = PadZero(rest, 2);
    if (minutes > 0)
        text.prepend(PadZero(minutes, 2) + QLatin1Char(':'));
    if (hours > 0)
        text.prepend(PadZero(hours, 2) + QLatin1Char(':'));
    return text;
}

QString PadZero(qint64 number, qint64 width)
{
    // A "0" goes in front whatever the width. PadZero(5, 2) gives "05", and PadZero(12, 2) cuts
    // "012" to "12". PadZero(5, 3) stays "05", because the text is already no wider than asked.
    const QString padded = QLatin1Char('0') + QString::number(number);
    if (width >= padded.size())
        return padded;
    return width <= 0 ? QString() : padded.right(width);
}

} // namespace MiscUtils
