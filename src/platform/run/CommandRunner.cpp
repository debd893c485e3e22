#include "platform/run/CommandRunner.h"

#include "platform/run/MainThread.h"

#include <QDeadlineTimer>

#include <climits>

#include <signal.h>
#include <unistd.h>

namespace {

const QString kShell = QStringLiteral("/bin/sh");
// How often a stop check is asked while its command runs.
constexpr int kStopCheckIntervalMs = 20;
// How long a killed command is given to be gone.
constexpr int kEndGraceMs = 5000;

CommandResult resultOf(QProcess &process, bool started)
{
    CommandResult result;
    result.started = started;
    result.output = process.readAll();
    if (started && process.exitStatus() == QProcess::NormalExit)
        result.exitStatus = process.exitCode();
    return result;
}

} // namespace

CommandRunner::CommandRunner(QObject *parent)
    : QObject(parent)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_process, &QProcess::finished, this, [this] { emit finished(resultOf(m_process, true)); });
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            emit finished(resultOf(m_process, false));
    });
}

CommandResult CommandRunner::run(const QString &program, const QStringList &arguments,
                                 std::chrono::milliseconds timeLimit, const StopCheck &stopCheck)
{
    const QDeadlineTimer deadline = timeLimit == kNoTimeLimit ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                             : QDeadlineTimer(timeLimit);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A group of its own: a command past its time limit is ended together
    // with what it started (the other commands of a pipeline, a tool's helpers).
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(program, arguments);
    // Nothing is ever typed into a command: a tool that asks gets end of input
    // at once instead of waiting forever.
    process.closeWriteChannel();
    if (!process.waitForStarted(-1))
        return resultOf(process, false);

    const auto ended = [&] { return process.state() == QProcess::NotRunning; };
    const auto stopAsked = [&] { return stopCheck && stopCheck(); };
    if (MainThread::isCurrent()) {
        MainThread::waitUntil([&] { return ended() || stopAsked(); }, deadline);
    } else {
        while (!ended() && !stopAsked() && !deadline.hasExpired()) {
            int slice = stopCheck ? kStopCheckIntervalMs : -1;
            if (!deadline.isForever()) {
                const int left = int(qBound<qint64>(0, deadline.remainingTime(), qint64(INT_MAX)));
                slice = slice < 0 ? left : qMin(slice, left);
            }
            process.waitForFinished(slice);
        }
    }
    if (ended())
        return resultOf(process, true);

    const bool stopped = stopAsked();
    if (const qint64 pid = process.processId(); pid > 0)
        ::kill(pid_t(-pid), SIGKILL);
    process.kill();
    process.waitForFinished(kEndGraceMs);
    CommandResult result = resultOf(process, true);
    result.exitStatus = -1;
    result.stopped = stopped;
    result.timedOut = !stopped;
    return result;
}

CommandResult CommandRunner::runShell(const QString &commandLine, std::chrono::milliseconds timeLimit)
{
    return run(kShell, {QStringLiteral("-c"), commandLine}, timeLimit);
}

void CommandRunner::start(const QString &program, const QStringList &arguments)
{
    m_process.start(program, arguments);
    m_process.closeWriteChannel();
}

void CommandRunner::startShell(const QString &commandLine)
{
    start(kShell, {QStringLiteral("-c"), commandLine});
}

bool CommandRunner::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}
