/*
 * Runs the built launcher as a real subprocess for end-to-end tests, and keeps a private Xvfb
 * server that xdotool drives when a run needs a keyboard. XvfbDisplay starts the server in its
 * constructor and reads the display number from the server's first output line; every later query
 * or keystroke runs xdotool with DISPLAY set to that number. waitForWindow polls until a matching
 * window shows, and typeInto and typeText build on it. LauncherRun keeps its own copy of the
 * environment, which every setter updates and hands to the process; start() adds the platform
 * choice, sends the output to a file and launches, and endsWith() and debugLog() read the outcome
 * afterwards.
 */
#include "support/LauncherRun.h"

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace TestSupport {

namespace {
// How often a wait looks again for a window that has not appeared yet.
constexpr int kPollMs = 50;
} // namespace

XvfbDisplay::XvfbDisplay()
{
    // Set before start(), because the child-process modifier only affects children started after
    // it is installed.
    endWithTest(m_server, SIGTERM);
    // -displayfd makes the server choose a free display and print its number.
    // -noreset: by default the server resets whenever its last client leaves,
    // and a launcher connecting during that reset fails to start at all.
    m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                            QStringLiteral("-noreset"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                            QStringLiteral("-screen"), QStringLiteral("0"),
                                            QStringLiteral("1280x800x24")});
    // If the server does not start, m_display stays empty and isRunning() reports false.
    if (!m_server.waitForStarted(10000))
        return;
    const QDeadlineTimer deadline(15000);
    // Waits up to 15 s for a whole line on the server's standard output, and stops early if the
    // server exits. qMax keeps each wait at 1 ms or more, so a nearly expired deadline never
    // passes 0, or a negative value that would mean waiting with no limit.
    while (!m_server.canReadLine() && !deadline.hasExpired() && m_server.state() == QProcess::Running)
        m_server.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    // The server prints for example "99\n", which becomes ":99"; with no line read, the display
    // stays empty.
    const QByteArray number = m_server.readLine().trimmed();
    if (!number.isEmpty())
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
}

XvfbDisplay::~XvfbDisplay()
{
    // SIGTERM first, then SIGKILL if the server has not exited after 5 s; the last wait reaps the
    // killed process.
    m_server.terminate();
    if (!m_server.waitForFinished(5000))
        m_server.kill();
    m_server.waitForFinished(5000);
}

bool XvfbDisplay::xdotool(const QStringList &arguments, QByteArray *output, int timeoutMs) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    // An xdotool that hangs is killed and counts as a failure. `output` is filled even when the
    // exit code is not 0, but the call still returns false.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString XvfbDisplay::waitForWindow(const QStringList &window, int timeoutMs) const
{
    QStringList search = window;
    QString shownAs;
    // A trailing "=Name" term is split off the search: messageBox() searches by class KolviStart
    // and keeps only windows named exactly "KolviStart".
    if (!search.isEmpty() && search.last().startsWith(QLatin1Char('=')))
        shownAs = search.takeLast().mid(1);
    const QDeadlineTimer deadline(timeoutMs);
    do {
        QByteArray found;
        if (xdotool(QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + search, &found, 5000)) {
            const QList<QByteArray> ids = found.trimmed().split('\n');
            // The ids are tried from the last one xdotool listed back to the first.
            for (auto it = ids.crbegin(); it != ids.crend(); ++it) {
                const QString id = QString::fromLatin1(*it);
                QByteArray name;
                // Empty output splits into a single empty id, which is skipped.
                if (id.isEmpty())
                    continue;
                if (shownAs.isEmpty()
                    || (xdotool({QStringLiteral("getwindowname"), id}, &name, 5000)
                        && QString::fromUtf8(name.trimmed()) == shownAs))
                    return id;
            }
        }
        // Because of the do-while, even a timeout of 0 gets one full search before giving up.
        QThread::msleep(kPollMs);
    } while (!deadline.hasExpired());
    return {};
}

QString XvfbDisplay::describeWindows() const
{
    QByteArray found;
    // The pattern ".*" matches every name, so every visible window is listed.
    if (!xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QStringLiteral(".*")},
                 &found, 5000))
        return QStringLiteral("no visible window on %1").arg(m_display);
    QStringList lines;
    for (const QByteArray &id : found.trimmed().split('\n')) {
        QByteArray name;
        QByteArray geometry;
        // Failures of these two queries are ignored, and they leave the name or geometry blank.
        // simplified() folds the geometry's several lines into one.
        xdotool({QStringLiteral("getwindowname"), QString::fromLatin1(id)}, &name, 5000);
        xdotool({QStringLiteral("getwindowgeometry"), QString::fromLatin1(id)}, &geometry, 5000);
        lines << QStringLiteral("%1 \"%2\" %3").arg(QString::fromLatin1(id), QString::fromUtf8(name.trimmed()),
                                                  QString::fromUtf8(geometry.simplified()));
    }
    return lines.join(QLatin1Char('\n'));
}

bool XvfbDisplay::typeInto(const QStringList &window, const QStringList &keys, int timeoutMs) const
{
    const QString id = waitForWindow(window, timeoutMs);
    if (id.isEmpty())
        return false;
    // No window manager runs here: give the window the keyboard focus directly.
    if (!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}))
        return false;
    // Each key is a separate xdotool call, and the first failure stops the loop, so the keys after
    // it are never sent.
    for (const QString &key : keys) {
        if (!xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key}))
            return false;
    }
    return true;
}

bool XvfbDisplay::typeText(const QStringList &window, const QString &text, int timeoutMs) const
{
    const QString id = waitForWindow(window, timeoutMs);
    if (id.isEmpty())
        return false;
    if (!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}))
        return false;
    // 20 ms between characters.
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

LauncherRun::LauncherRun()
    : LauncherRun(InstallLayout())
{
}

// The copied layout points at the same install folder, while m_toolLog is a fresh temporary
// folder, so this run's tool logs and output stay apart from any other run's.
LauncherRun::LauncherRun(const InstallLayout &sameInstall)
    : InstallLayout(sameInstall)
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    // QFile::copy does not overwrite, so a second run on the same install keeps the binary that is
    // already there.
    QFile::copy(QStringLiteral(KOLVI_LAUNCHER_BINARY), executableDir() + QStringLiteral("/KolviStart"));
    // The fake ping and open come first: a run must never reach the real ones.
    m_environment.insert(QStringLiteral("PATH"),
                         fakesDir() + QLatin1Char(':') + m_environment.value(QStringLiteral("PATH")));
    m_environment.insert(QStringLiteral("KOLVI_FAKE_LOG_DIR"), m_toolLog.path());
    // Statuses that the test program's own environment may hold (FakeTools sets them there) must
    // not reach the run unless this run sets them itself.
    m_environment.remove(QStringLiteral("KOLVI_FAKE_PING_STATUS"));
    m_environment.remove(QStringLiteral("KOLVI_FAKE_OPEN_STATUS"));
    // QProcess keeps its own copy of the environment, so each change here and below is handed to
    // it again.
    m_process.setProcessEnvironment(m_environment);
}

LauncherRun::~LauncherRun()
{
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void LauncherRun::setToolVariable(const QString &tool, const char *what, const QString &value)
{
    // For example, tool "ping" with "STATUS" sets KOLVI_FAKE_PING_STATUS.
    m_environment.insert(QStringLiteral("KOLVI_FAKE_%1_%2").arg(tool.toUpper(), QLatin1String(what)), value);
    m_process.setProcessEnvironment(m_environment);
}

void LauncherRun::setToolStatus(const QString &tool, int status)
{
    setToolVariable(tool, "STATUS", QString::number(status));
}

void LauncherRun::setToolOutput(const QString &tool, const QString &output)
{
    setToolVariable(tool, "OUTPUT", output);
}

void LauncherRun::setToolError(const QString &tool, const QString &error)
{
    setToolVariable(tool, "ERROR", error);
}

void LauncherRun::holdTool(const QString &tool, const QString &releaseFile)
{
    setToolVariable(tool, "HOLD", releaseFile);
}

void LauncherRun::addStandInTools(const QString &folder)
{
    const QString fakes = fakesDir() + QLatin1Char(':');
    QString path = m_environment.value(QStringLiteral("PATH"));
    // With PATH "F:/usr/bin", where F is the fakes folder, the result is "F:folder:/usr/bin". If
    // PATH does not start with the fakes folder, `folder` goes first. Each later call goes in
    // ahead of the folders added before it.
    path.insert(path.startsWith(fakes) ? fakes.size() : 0, folder + QLatin1Char(':'));
    m_environment.insert(QStringLiteral("PATH"), path);
    m_process.setProcessEnvironment(m_environment);
}

void LauncherRun::setVariable(const QString &name, const QString &value)
{
    m_environment.insert(name, value);
    m_process.setProcessEnvironment(m_environment);
}

void LauncherRun::runAs(const QString &user, const QString &group, bool givesInstall)
{
    // Only stored here: the chown and setpriv calls happen in start().
    m_user = user;
    m_group = group;
    m_givesInstall = givesInstall;
    // Its own home: the test's is not the user's to write.
    setVariable(QStringLiteral("HOME"), m_toolLog.path());
}

void LauncherRun::start(const QString &display)
{
    // A local copy, so the display settings never enter m_environment; the next setter hands the
    // process m_environment again, without them.
    QProcessEnvironment environment = m_environment;
    if (display.isEmpty()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), display);
    }
    m_process.setProcessEnvironment(environment);
    // A file, not a pipe: a test busy waiting for a window reads no pipe, and
    // a launcher blocked on a full one would never show that window.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Together with MergedChannels, standard output and error both go into this one file.
    m_process.setStandardOutputFile(outputFilePath());
    endWithTest(m_process);
    const QString launcher = executableDir() + QStringLiteral("/KolviStart");
    if (m_user.isEmpty()) {
        m_process.start(launcher, {});
    } else {
        const QString owner = m_user + QLatin1Char(':') + m_group;
        // The log folder is always given, so the fake tools and the output file are writable by
        // that user.
        QStringList given{m_toolLog.path()};
        if (m_givesInstall)
            given << path();
        for (const QString &folder : std::as_const(given)) {
            // A failed chown only brings a warning; the run still starts.
            if (QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), owner, folder}) != 0)
                qWarning("cannot give %s to %s", qPrintable(folder), qPrintable(owner));
        }
        // setpriv sets the real and effective user and group, drops supplementary groups and then
        // execs the launcher.
        m_process.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=") + m_user, QStringLiteral("--regid=") + m_group,
                                                   QStringLiteral("--clear-groups"), QStringLiteral("--"), launcher});
    }
    // The result is not checked here: a launcher that failed to start shows up later, through
    // error() in endsWith().
    m_process.waitForStarted(30000);
}

bool LauncherRun::waitForEnd(int timeoutMs)
{
    // Returns whether the run ended within `timeoutMs`; a run that has not ended is killed and the
    // call still returns false.
    const bool ended = m_process.waitForFinished(timeoutMs);
    if (!ended) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    return ended;
}

bool LauncherRun::endsWith(int status, const XvfbDisplay *display, int timeoutMs)
{
    // waitForFinished() returns false for a process that has already ended, so the state is
    // checked first.
    const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    const bool started = m_process.error() != QProcess::FailedToStart;
    if (started && ended && exitedNormally() && exitStatus() == status)
        return true;
    // The checks are ordered so that the most basic failure is the one reported: not started, then
    // still running, then crashed, then the wrong status.
    QString how;
    if (!started)
        how = QStringLiteral("did not start: ") + m_process.errorString();
    else if (!ended)
        how = QStringLiteral("had not ended after %1 ms").arg(timeoutMs);
    else if (!exitedNormally())
        how = QStringLiteral("crashed");
    else
        how = QStringLiteral("ended with %1").arg(exitStatus());
    QString text = QStringLiteral("The run %1, where it should end with %2.").arg(how).arg(status);
    // Told while a run that hangs still shows its windows.
    if (display)
        text += QStringLiteral("\nwindows:\n") + display->describeWindows();
    text += QStringLiteral("\nlauncher output:\n") + debugLog();
    qWarning().noquote() << text;
    // Only a run that is still going gets killed; one that ended has nothing left to stop.
    if (!ended) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    return false;
}

QString LauncherRun::debugLog() const
{
    QFile output(outputFilePath());
    // Empty when the file does not exist, for example when the run was never started.
    if (!output.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(output.readAll());
}

QString LauncherRun::outputFilePath() const
{
    return m_toolLog.filePath(QStringLiteral("launcher-output.log"));
}

int LauncherRun::exitStatus() const
{
    // Meaningful only when exitedNormally() is true.
    return m_process.exitCode();
}

bool LauncherRun::exitedNormally() const
{
    return m_process.exitStatus() == QProcess::NormalExit;
}

QList<QStringList> LauncherRun::toolCalls(const QString &tool) const
{
    // Each fake tool logs into "<tool>.log" in this run's own log folder.
    return readToolLog(m_toolLog.filePath(tool + QStringLiteral(".log")), tool);
}

} // namespace TestSupport
