#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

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

    bool succeeded() const { return started && exitStatus == 0; }
};

class CommandRunner : public QObject {
    Q_OBJECT
public:
    explicit CommandRunner(QObject *parent = nullptr);

    // Asked while a command runs: true ends it at once.
    using StopCheck = std::function<bool()>;

    // Blocks the calling thread until the command has ended. With `stopCheck`,
    // the command is ended at once when the check turns true meanwhile; it has
    // then failed and counts as stopped.
    static CommandResult run(const QString &program, const QStringList &arguments = {},
                             const StopCheck &stopCheck = {});
    // For the fixed command lines that need a shell (pipelines).
    static CommandResult runShell(const QString &commandLine);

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
