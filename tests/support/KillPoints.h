#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace TestSupport {

class LauncherRun;

// Watches the changes a launcher run makes to its install folder through a
// preloaded library of the tests' own (kill_points_preload.c), and can end
// the run with SIGKILL right before or after one of them, as a power cut
// would. The tools the launcher runs count too: a kill point may lie inside
// an mv or an rm, and then ends the launcher with the tool.
namespace KillPoints {

// One change as the library logged it, its paths relative to the install
// folder (absolute when outside it).
struct Call {
    QString kind; // rename, unlink, rmdir, mkdir, fsync, syncfs
    QString path;
    QString target; // where a rename goes
    QString program;
};

struct Point {
    QString kind;
    int index = 0; // counted from 1 among the calls of that kind
    bool after = false;
};

// Logs every change of the run below its install folder into `logFile`.
void watch(LauncherRun &run, const QString &logFile);
// Also ends the run at `point`.
void killAt(LauncherRun &run, const QString &logFile, const Point &point);

QList<Call> readLog(const QString &logFile, const QString &installPath);

// The point at the first call of `kind` for which `matches` holds: before it,
// or right after it.
std::optional<Point> find(const QList<Call> &calls, const QString &kind,
                          const std::function<bool(const Call &)> &matches, bool after);

QString describe(const QList<Call> &calls);

} // namespace KillPoints

} // namespace TestSupport
