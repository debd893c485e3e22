#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/InstallLayout.h"

#include <memory>

namespace TestSupport {

// A private X server for runs that need a person at the keyboard. It picks a
// free display itself and goes away with the object.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();

    bool isRunning() const { return !m_display.isEmpty(); }
    QString display() const { return m_display; }

    // A window is found by xdotool search terms: byTitle() matches the title
    // with a regular expression; byClass() every window of a program, which
    // also finds message boxes, whose title is empty.
    static QStringList byTitle(const QString &pattern) { return {QStringLiteral("--name"), pattern}; }
    static QStringList byClass(const QString &name) { return {QStringLiteral("--class"), name}; }
    // A message box of the launcher: Qt names its window after the program.
    static QStringList messageBox() { return {QStringLiteral("--class"), QStringLiteral("KolviStart"), QStringLiteral("=KolviStart")}; }

    // Waits for a visible window and types `keys` into it as xdotool key
    // names, one by one.
    bool typeInto(const QStringList &window, const QStringList &keys, int timeoutMs = 30000) const;
    // Types text into that window's focused field.
    bool typeText(const QStringList &window, const QString &text, int timeoutMs = 30000) const;
    // A term "=Name" after the search terms keeps only windows shown as Name.
    QString waitForWindow(const QStringList &window, int timeoutMs) const;
    // Every visible window of the display with its name and geometry, for a
    // failure message.
    QString describeWindows() const;

private:
    bool xdotool(const QStringList &arguments, QByteArray *output = nullptr, int timeoutMs = 30000) const;

    QProcess m_server;
    QString m_display;
};

// The built launcher copied into a temporary install folder laid out like a
// macOS install, run as a subprocess with the fake macOS tools first on PATH.
class LauncherRun : public InstallLayout {
public:
    LauncherRun();
    // Another launcher on the same install folder, with logs of its own.
    explicit LauncherRun(const InstallLayout &sameInstall);
    // A run still going when its test fails is killed, never left behind.
    ~LauncherRun();

    // KOLVI_FAKE_<TOOL>_STATUS for the run.
    void setToolStatus(const QString &tool, int status);
    // KOLVI_FAKE_<TOOL>_OUTPUT and _ERROR: what the tool prints.
    void setToolOutput(const QString &tool, const QString &output);
    void setToolError(const QString &tool, const QString &error);
    // KOLVI_FAKE_<TOOL>_HOLD: the tool keeps running until `releaseFile` exists.
    void holdTool(const QString &tool, const QString &releaseFile);
    // Tools of the test's own in `folder` stand in for the system's (mv, rm
    // ...): on PATH right after the fake macOS tools, which stay first.
    void addStandInTools(const QString &folder);
    // Any other variable of the run's environment.
    void setVariable(const QString &name, const QString &value);
    // Runs the launcher as `user` (of `group`) instead of the test's own
    // user, through setpriv: the install folder (unless `givesInstall` is
    // false: another user's install, which the test lays open for reading)
    // and the logs are given to that user when the run starts. Only a test
    // running as root can.
    void runAs(const QString &user, const QString &group, bool givesInstall = true);

    // Offscreen when `display` is empty.
    void start(const QString &display = QString());
    bool waitForEnd(int timeoutMs = 60000);
    // Waits for the run to end normally with `status`. A run that ends
    // otherwise, or has not ended in time, is told in a warning with what it
    // showed (the windows on `display`, when given, and its output) before
    // it is killed.
    [[nodiscard]] bool endsWith(int status, const XvfbDisplay *display = nullptr, int timeoutMs = 60000);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    int exitStatus() const;
    bool exitedNormally() const;
    // Everything the run wrote to its standard output and error.
    QString debugLog() const;
    // Each call of a fake tool as its list of arguments.
    QList<QStringList> toolCalls(const QString &tool) const;

private:
    void setToolVariable(const QString &tool, const char *what, const QString &value);
    // Beside the fake tools' logs: the run's standard output and error.
    QString outputFilePath() const;

    // Who the launcher runs as, when not the test's user.
    QString m_user;
    QString m_group;
    bool m_givesInstall = true;
    QTemporaryDir m_toolLog;
    QProcessEnvironment m_environment;
    QProcess m_process;
};

} // namespace TestSupport
