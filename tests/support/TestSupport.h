#pragma once

#include "platform/run/Dialogs.h"
#include "support/InstallLayout.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <functional>
#include <optional>

namespace TestSupport {

// Offscreen platform, fake macOS tools first on PATH, ends of the program
// recorded instead of performed. Called by KOLVI_TEST_MAIN before App exists.
void prepareEnvironment();

// Runs `body` the way the event loop would and tells with which status the
// program would have ended there, if it did.
std::optional<int> endOf(const std::function<void()> &body);

// The install folder of an in-process test: while it lives, the launcher's
// install-folder lookups point at it and App's state is fresh.
class InstallFolder : public InstallLayout {
public:
    InstallFolder();
    ~InstallFolder();

    // Loads the configuration into App the way the start-up decision does.
    void loadConfig() const;
};

// Tools of the test's own, first on PATH while the object lives, replacing
// the real ones (rm, chmod, awk ...).
class StandInTools {
public:
    StandInTools();
    ~StandInTools();

    // A shell script named `name` with `body` after its #! line.
    void add(const QString &name, const QByteArray &body) const;
    QString filePath(const QString &relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
    QByteArray m_savedPath;
};

// Stands in for the user at message boxes and questions.
class DialogRecorder {
public:
    DialogRecorder();
    ~DialogRecorder();

    QStringList messages;
    QList<Dialogs::Question> questions;
    QQueue<Dialogs::Choice> answers; // Cancel when empty
};

// Collects the debug log while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
};

// The fake tools log into a folder of their own per test; their answers come
// from environment variables set through here.
class FakeTools {
public:
    FakeTools();
    ~FakeTools();

    void setStatus(const QString &tool, int status);
    void setOutput(const QString &tool, const QString &output);
    // Printed on standard error.
    void setError(const QString &tool, const QString &error);
    // The tool keeps running until `releaseFile` exists.
    void hold(const QString &tool, const QString &releaseFile);
    // The argument lists of each call, oldest first.
    QList<QStringList> calls(const QString &tool) const;
    QString logDir() const { return m_dir.path(); }

private:
    void set(const QString &tool, const char *what, const QString &value);

    QTemporaryDir m_dir;
    QStringList m_variables;
};

// A worker thread a test holds at a step: however the test leaves, a failed
// check included, the worker is asked to stop, its hold let go and the
// worker joined before it is destroyed. A QThread destroyed while it runs
// aborts the whole test program, and every later test with it.
class JoinOnExit {
public:
    // `release` lets the hold go; it is called again while the worker runs,
    // since a gate may hold each of several steps.
    explicit JoinOnExit(QThread &worker, std::function<void()> release = {});
    ~JoinOnExit();
    Q_DISABLE_COPY_MOVE(JoinOnExit)

private:
    QThread &m_worker;
    std::function<void()> m_release;
};

// A child the test starts ends with the test program, even one killed where
// no destructor runs: an X server, a web service or a launcher left behind
// would live on. `signal` is what the child gets then; an X server given
// SIGTERM takes its lock file away.
void endWithTest(QProcess &process, int signal = SIGKILL);

QString fakesDir();

// Runs the zip tool in `folder` with `arguments`; a failure is told with
// what zip said.
[[nodiscard]] bool runZip(const QString &folder, const QStringList &arguments);

// Closes `window` as the user does with its title-bar button.
void closeAsUser(QWidget *window);
// The calls a fake tool logged in `logFile`, each as its list of arguments.
QList<QStringList> readToolLog(const QString &logFile, const QString &tool);

} // namespace TestSupport

// How the end of a run reads in a failed comparison: its exit status, or
// "no end" for a run that has not ended.
template <>
inline char *QTest::toString(const std::optional<int> &end)
{
    return end ? QTest::toString(*end) : qstrdup("no end");
}

#define KOLVI_TEST_MAIN(TestClass)                                                                 \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestSupport::prepareEnvironment();                                                         \
        App app(argc, argv);                                                                       \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
