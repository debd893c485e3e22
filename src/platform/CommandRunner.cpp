/*
 * Runs external commands in two ways: the static run blocks on a QProcess of its own, while start
 * uses the member process and turns its finished or failed-to-start signal into one finished()
 * report. Both merge standard output and error and close the command's input at once. resultOf
 * builds every result: it reads all merged output and keeps exitStatus at -1 unless the process
 * started and exited normally.
 */
#include "platform/CommandRunner.h"

namespace {

const QString kShell = QStringLiteral("/bin/sh");
// How often a stop check is asked while its command runs.
constexpr int kStopCheckIntervalMs = 20;

CommandResult resultOf(QProcess &process, bool started)
{
    CommandResult result;
    result.started = started;
    result.output = process.readAll();
    // A crash is not a normal exit, so its exit code is ignored and -1 stays, which makes
    // succeeded() false.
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
        // A process that never started emits no finished signal, so a failed start is reported
        // here; a crash still arrives through finished, with -1.
        if (error == QProcess::FailedToStart)
            emit finished(resultOf(m_process, false));
    });
}

CommandResult CommandRunner::run(const QString &program, const QStringList &arguments, const StopCheck &stopCheck)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Nothing is ever typed into a command: a tool that asks gets end of input
    // at once instead of waiting forever.
    process.closeWriteChannel();
    // With -1 the wait has no limit; a program that cannot be run returns false and counts as not
    // started.
    if (!process.waitForStarted(-1))
        return resultOf(process, false);
    if (!stopCheck) {
        process.waitForFinished(-1);
        return resultOf(process, true);
    }
    // waitForFinished also returns false once the process has already ended, so the state check is
    // what ends the loop then.
    while (!process.waitForFinished(kStopCheckIntervalMs) && process.state() != QProcess::NotRunning) {
        if (stopCheck()) {
            process.kill();
            process.waitForFinished(-1);
            CommandResult result = resultOf(process, true);
            // Forced to -1 whatever the killed process reported, so a stopped command never counts
            // as succeeded.
            result.exitStatus = -1;
            result.stopped = true;
            return result;
        }
    }
    return resultOf(process, true);
}

CommandResult CommandRunner::runShell(const QString &commandLine)
{
    // No stop check is given, so this blocks until the shell ends.
    return run(kShell, {QStringLiteral("-c"), commandLine});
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
