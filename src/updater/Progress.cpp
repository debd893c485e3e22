/*
 * Builds the progress lines and numbers declared in the header. Each text is made by filling the
 * placeholders of a localized template with formatted numbers. Every division goes through one
 * helper that divides in double precision and truncates toward zero. No function keeps state or
 * touches a window, so each can be checked alone.
 */
#include "updater/Progress.h"

#include "core/LocalizedStrings.h"
#include "core/MiscUtils.h"

#include <cmath>

namespace Progress {

namespace {
// Fractions are kept until the end and then dropped toward zero, so -3.5 becomes -3 where flooring
// would give -4.
qint64 truncatedQuotient(double dividend, double divisor)
{
    return qint64(std::trunc(dividend / divisor));
}
} // namespace

std::optional<qint64> percent(qint64 part, qint64 total)
{
    if (total == 0)
        return std::nullopt;
    // Worked example: part 3 and total 8 give 300 ÷ 8 = 37.5, returned as 37.
    return truncatedQuotient(double(part * 100), double(total));
}

std::optional<qint64> percent(quint64 part, quint64 total)
{
    if (total == 0)
        return std::nullopt;
    return truncatedQuotient(double(qint64(part * 100)), double(total));
}

QString checkLine(qint64 progress, qint64 totEntries, qint64 toFetch, quint64 sizeToFetch)
{
    using namespace LocalizedStrings;
    QString text = fill(fill(kCountFiles(), QStringLiteral("{count}"), QString::number(progress)),
                        QStringLiteral("{total}"), QString::number(totEntries));
    // The bracketed part is added only while bytes remain to be fetched, so a file count of 2 with
    // a size of 0 adds nothing.
    if (sizeToFetch > 0)
        text += QStringLiteral("  (")
                + fill(fill(kCheckFilesProgress(), QStringLiteral("{count}"), QString::number(toFetch)),
                       QStringLiteral("{size}"), MiscUtils::formatFileSize(sizeToFetch))
                + QLatin1Char(')');
    return text;
}

std::optional<Estimate> estimate(double elapsedSeconds, quint64 downloaded, quint64 expected)
{
    const qint64 elapsed = qint64(std::trunc(elapsedSeconds));
    // An elapsed time of 10.9 s truncates to 10, which is not above the limit, so there is no
    // estimate; 11.2 s gives 11 and an estimate. The zero check also keeps the division below from
    // dividing by zero.
    if (elapsed <= kEstimateAfterSeconds || downloaded == 0)
        return std::nullopt;
    Estimate result;
    result.elapsed = elapsed;
    // Worked example: 20 s elapsed with 5 MB of 20 MB arrived gives a total of 20 × 20 ÷ 5 = 80 s,
    // 60 s remaining, and a speed of 5 MB ÷ 20 s.
    result.estimatedTotal = truncatedQuotient(double(qint64(quint64(elapsed) * expected)), double(downloaded));
    result.remaining = result.estimatedTotal - elapsed;
    result.speed = truncatedQuotient(double(downloaded), double(elapsed));
    return result;
}

QString downloadLine(qint64 index, qint64 count, quint64 downloaded, quint64 expected,
                     const std::optional<Estimate> &estimate)
{
    using namespace LocalizedStrings;
    const QString bytes = fill(fill(kProgressSizeSimple(), QStringLiteral("{partial}"),
                                    MiscUtils::formatFileSize(downloaded)),
                               QStringLiteral("{total}"), MiscUtils::formatFileSize(expected));
    const QString files = fill(fill(kProgressFile(), QStringLiteral("{count}"), QString::number(index)),
                               QStringLiteral("{total}"), QString::number(count));
    QString line = files + QStringLiteral(" (") + bytes + QLatin1Char(')');
    if (estimate)
        line += QStringLiteral(" - ") + MiscUtils::formatFileSize(estimate->speed) + QStringLiteral("/s");
    return line;
}

QString fileLine(const QString &name, qint64 received, qint64 total)
{
    using namespace LocalizedStrings;
    // The name goes in last: a name holding "{total}" stays as it is.
    const QString sizes = fill(fill(kProgressSize(), QStringLiteral("{partial}"), MiscUtils::formatFileSize(received)),
                               QStringLiteral("{total}"), MiscUtils::formatFileSize(total));
    return fill(sizes, QStringLiteral("{name}"), name);
}

QString estimateText(const Estimate &estimate)
{
    using namespace LocalizedStrings;
    // The three placeholders are filled one after another in the same template, each with its
    // duration formatted as time.
    QString text = fill(kTotalProgressInfo(), QStringLiteral("{elapsed}"), MiscUtils::SecondsToTime(estimate.elapsed));
    text = fill(text, QStringLiteral("{estimated_total_time}"), MiscUtils::SecondsToTime(estimate.estimatedTotal));
    return fill(text, QStringLiteral("{estimated_remain_time}"), MiscUtils::SecondsToTime(estimate.remaining));
}

} // namespace Progress
