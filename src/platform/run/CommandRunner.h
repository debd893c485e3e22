#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// Runs one command and reports its exit status with standard output and error
// merged. Paths and other outside texts travel as arguments of their own, never
// through a shell, so no character in them can split or inject a command.
struct CommandResult {
    bool started = false;
    int exitStatus = -1; // -1 when the command did not start, crashed or was stopped
    QByteArray output;
    // Ended early because its caller asked for it.
    bool stopped = false;
    // Ended because it ran past its time limit.
    bool timedOut = false;

    bool succeeded() const { return started && exitStatus == 0; }
};

class CommandRunner : public QObject {
    Q_OBJECT
public:
    explicit CommandRunner(QObject *parent = nullptr);

    // Asked while a command runs: true ends it at once.
    using StopCheck = std::function<bool()>;

    // For a command that may take as long as it takes: one that waits for
    // the user.
    static constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();

    // Returns once the command has ended. A command still running after
    // `timeLimit` is ended, with whatever it started, and has failed (timed
    // out). With `stopCheck`, the command is ended at once when the check
    // turns true meanwhile; it has then failed and counts as stopped. On the
    // main thread the run waits through MainThread::waitUntil (the windows
    // keep painting, Quit ends the run); elsewhere it blocks its thread.
    static CommandResult run(const QString &program, const QStringList &arguments,
                             std::chrono::milliseconds timeLimit, const StopCheck &stopCheck = {});
    // For the fixed command lines that need a shell (pipelines).
    static CommandResult runShell(const QString &commandLine, std::chrono::milliseconds timeLimit);

    // Starts the command and returns; finished() follows, also when it could not start.
    void start(const QString &program, const QStringList &arguments = {});
    void startShell(const QString &commandLine);
    bool isRunning() const;

signals:
    void finished(const CommandResult &result);

private:
    QProcess m_process;
};

Q_DECLARE_METATYPE(CommandResult)
