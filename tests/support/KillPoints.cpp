/*
 * Prepares a LauncherRun to load the kill-points library, passing it the install folder, a log
 * file and, for killAt(), a point written as kind:index with an optional :after. A test runs once
 * with watch(), reads the logged calls with readLog(), picks one with find(), and runs again with
 * killAt() at that point; describe() renders calls one per line.
 */
#include "support/KillPoints.h"

#include "support/LauncherRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace TestSupport::KillPoints {

namespace {

// Paths outside the install folder stay as they are; e.g. /tmp/x/start.xml under /tmp/x becomes
// start.xml.
QString relativeTo(const QString &installPath, const QString &path)
{
    const QString prefix = installPath + QLatin1Char('/');
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

} // namespace

void watch(LauncherRun &run, const QString &logFile)
{
    // The library compares the paths the calls name: the install folder as
    // the launcher sees it, links resolved.
    run.setVariable(QStringLiteral("KOLVI_KILL_UNDER"), QFileInfo(run.path()).canonicalFilePath());
    run.setVariable(QStringLiteral("KOLVI_KILL_LOG"), logFile);
    run.setVariable(QStringLiteral("LD_PRELOAD"), QStringLiteral(KOLVI_KILL_POINTS_LIBRARY));
    // A sanitized launcher would refuse to start with a library loaded ahead
    // of its runtime; the library intercepts nothing the sanitizer does.
    QString asan = QProcessEnvironment::systemEnvironment().value(QStringLiteral("ASAN_OPTIONS"));
    // Keeps any options from the test's own environment, separated by ':'.
    if (!asan.isEmpty())
        asan += QLatin1Char(':');
    run.setVariable(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral("verify_asan_link_order=0"));
}

void killAt(LauncherRun &run, const QString &logFile, const Point &point)
{
    watch(run, logFile);
    // Example: kind "open", index 2 and after set give "open:2:after".
    run.setVariable(QStringLiteral("KOLVI_KILL_AT"), QStringLiteral("%1:%2%3")
                                                         .arg(point.kind)
                                                         .arg(point.index)
                                                         .arg(point.after ? QStringLiteral(":after") : QString()));
}

QList<Call> readLog(const QString &logFile, const QString &installPath)
{
    QFile file(logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Made canonical so the prefix matches the canonical paths the library logs.
    const QString install = QFileInfo(installPath).canonicalFilePath();
    QList<Call> calls;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        // Three tab fields mean a call with no target, four a call with one; other lines, such as
        // the empty last one, are skipped.
        if (fields.size() == 3)
            calls.append({fields[0], relativeTo(install, fields[1]), QString(), fields[2]});
        else if (fields.size() == 4)
            calls.append({fields[0], relativeTo(install, fields[1]), relativeTo(install, fields[2]), fields[3]});
    }
    return calls;
}

// The index counts only calls of the given kind, from 1: the third "open" call gives 3 whatever
// other calls lie between. Returns nothing when no call matches.
std::optional<Point> find(const QList<Call> &calls, const QString &kind,
                          const std::function<bool(const Call &)> &matches, bool after)
{
    int index = 0;
    for (const Call &call : calls) {
        if (call.kind != kind)
            continue;
        ++index;
        if (matches(call))
            return Point{kind, index, after};
    }
    return std::nullopt;
}

QString describe(const QList<Call> &calls)
{
    QStringList lines;
    for (const Call &call : calls)
        lines << QStringLiteral("%1 %2%3 (%4)")
                     .arg(call.kind, call.path, call.target.isEmpty() ? QString() : QStringLiteral(" -> ") + call.target,
                          call.program);
    return lines.join(QLatin1Char('\n'));
}

} // namespace TestSupport::KillPoints
