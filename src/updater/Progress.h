#pragma once

#include <QString>

#include <optional>

// The arithmetic and the texts of the update window's progress lines, as
// pure functions of numbers, so that every case can be told without a window.
namespace Progress {

// part × 100 ÷ total: the product as a 64-bit integer, the quotient in double
// precision, truncated toward zero. Nothing when total is 0: the bar keeps
// its value rather than divide by zero.
std::optional<qint64> percent(qint64 part, qint64 total);
std::optional<qint64> percent(quint64 part, quint64 total);

// The check phase: "3 di 10", and "  (da scricare n.2 files per un totale di
// 5 MB)" after it once anything is to be fetched.
QString checkLine(qint64 progress, qint64 totEntries, qint64 toFetch, quint64 sizeToFetch);

// Speed and time estimates of the download phase.
struct Estimate {
    qint64 elapsed = 0;        // whole seconds since the phase started
    qint64 estimatedTotal = 0; // seconds the whole phase should take
    qint64 remaining = 0;      // negative once more arrived than announced
    qint64 speed = 0;          // whole bytes per second
};
// Shown only after more than 10 whole seconds, and never while nothing has
// arrived (there is nothing to estimate from yet).
inline constexpr qint64 kEstimateAfterSeconds = 10;
std::optional<Estimate> estimate(double elapsedSeconds, quint64 downloaded, quint64 expected);

// "Scaricamento 2 di 5 files (3 MB di 10 MB)", with " - 512 KB/s" added
// once there is an estimate.
QString downloadLine(qint64 index, qint64 count, quint64 downloaded, quint64 expected,
                     const std::optional<Estimate> &estimate);
// "Download: name (1 MB di 4 MB)" for the file being fetched.
QString fileLine(const QString &name, qint64 received, qint64 total);
// The three durations of an estimate.
QString estimateText(const Estimate &estimate);

} // namespace Progress
