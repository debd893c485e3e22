/*
 * Shared helpers for the in-process tests: environment setup before App exists, scoped objects
 * that change process-wide state for one test and undo it in their destructors (PATH, fake-tool
 * variables, the message handler, the dialog hook, App's install state), and small process
 * helpers. LogCapture and captureMessage share a list and a flag under one mutex, because Qt may
 * call the message handler from any thread. FakeTools and LauncherRun both read the fake tools'
 * logs through readToolLog: a "--- tool" line opens each call, and one argument per line follows
 * it.
 */
#include "support/TestSupport.h"

#include "core/App.h"
#include "core/AppUtils.h"
#include "platform/run/Termination.h"
#include "platform/run/UnexpectedError.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace TestSupport {

namespace {
QMutex g_logMutex;
QStringList g_log;
bool g_capturing = false;
QtMessageHandler g_previousHandler = nullptr;

// Every message is passed on to the previous handler, so it is still printed; only debug messages
// are kept, and only while capturing.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&g_logMutex);
        if (g_capturing && type == QtDebugMsg)
            g_log << text;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}
} // namespace

QString fakesDir()
{
    return QStringLiteral(KOLVI_FAKES_DIR);
}

bool runZip(const QString &folder, const QStringList &arguments)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.setProcessChannelMode(QProcess::MergedChannels);
    zip.start(QStringLiteral("zip"), arguments);
    // A zip that runs longer than 30 s counts as failed. The merged channels let readAll() report
    // what zip wrote to both streams.
    if (zip.waitForFinished(30000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0)
        return true;
    qWarning("zip %s in %s failed (exit %d): %s", qPrintable(arguments.join(QLatin1Char(' '))), qPrintable(folder),
             zip.exitCode(), zip.readAll().constData());
    return false;
}

void closeAsUser(QWidget *window)
{
    // Synchronous delivery: the close has been handled when this returns.
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window->windowHandle());
}

JoinOnExit::JoinOnExit(QThread &worker, std::function<void()> release)
    : m_worker(worker)
    , m_release(std::move(release))
{
}

JoinOnExit::~JoinOnExit()
{
    // A worker that has already finished needs nothing.
    if (!m_worker.isRunning())
        return;
    m_worker.requestInterruption();
    // Longer than any gate of the tests holds a step on its own.
    const QDeadlineTimer deadline(90000);
    // The hold is released again before each 50 ms wait, for up to 90 s, because a gate may hold
    // several steps in turn.
    do {
        if (m_release)
            m_release();
    } while (!m_worker.wait(QDeadlineTimer(50)) && !deadline.hasExpired());
    if (m_worker.isRunning())
        qFatal("A worker held by the test still runs 90 s after its hold was let go and a stop was asked");
}

void endWithTest(QProcess &process, int signal)
{
#ifdef Q_OS_LINUX
    // The signal follows the thread that starts the child: tests start
    // theirs from the main thread, which lives as long as the program.
    const pid_t parent = getpid();
    // The parent's pid is taken before fork; if the child's parent is no longer that process, the
    // parent died before prctl and the signal would never come.
    process.setChildProcessModifier([parent, signal] {
        // Between fork and exec: a parent that died before the request was
        // made would never send the signal, so the child goes at once.
        if (prctl(PR_SET_PDEATHSIG, signal) != 0 || getppid() != parent)
            _exit(127);
    });
#else
    Q_UNUSED(process);
    Q_UNUSED(signal);
#endif
}

void prepareEnvironment()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Prepended, so the fake tools shadow the system's ones for the whole test program.
    qputenv("PATH", (fakesDir() + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
    Termination::setTestMode(true);
}

std::optional<int> endOf(const std::function<void()> &body)
{
    // Cleared first, so an end recorded by an earlier body is not reported; nullopt means `body`
    // recorded no end.
    Termination::clearRecordedEnd();
    ErrorGuard::run(body);
    return Termination::recordedEnd();
}

InstallFolder::InstallFolder()
{
    // Resets App's user, configuration, update mode and paths, so each test starts from the same
    // state.
    Termination::clearRecordedEnd();
    AppUtils::setExecutableDirForTesting(executableDir());
    App &app = App::instance();
    app.setUser(nullptr);
    app.setConfiguration(nullptr);
    app.setUpdateMode(App::UpdateMode::Update);
    app.paths() = InstallPaths();
}

InstallFolder::~InstallFolder()
{
    AppUtils::setExecutableDirForTesting(QString());
}

StandInTools::StandInTools()
    : m_savedPath(qgetenv("PATH"))
{
    // The saved PATH is restored exactly in the destructor.
    qputenv("PATH", m_dir.path().toUtf8() + ':' + m_savedPath);
}

StandInTools::~StandInTools()
{
    qputenv("PATH", m_savedPath);
}

void StandInTools::add(const QString &name, const QByteArray &body) const
{
    QFile script(m_dir.filePath(name));
    if (!script.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(script.fileName()));
    // `body` must be shell, since the script always starts with "#!/bin/sh".
    script.write("#!/bin/sh\n" + body);
    script.close();
    // Owner execute permission is needed for the script to run as a command found through PATH.
    script.setPermissions(script.permissions() | QFile::ExeOwner);
}

void InstallFolder::loadConfig() const
{
    auto config = std::make_unique<AppConfig>();
    config->loadConfig();
    App::instance().setConfiguration(std::move(config));
}

DialogRecorder::DialogRecorder()
{
    Dialogs::setTestHook(Dialogs::TestHook{
        [this](const QString &text) { messages << text; },
        [this](const Dialogs::Question &question) {
            questions << question;
            // Answers are used oldest first; once the queue is empty, every later question gets
            // Cancel.
            return answers.isEmpty() ? Dialogs::Choice::Cancel : answers.dequeue();
        }});
}

DialogRecorder::~DialogRecorder()
{
    Dialogs::setTestHook(std::nullopt);
}

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_logMutex);
    g_log.clear();
    g_capturing = true;
    // The previous handler is kept, both for forwarding and for restoring in the destructor.
    g_previousHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previousHandler);
    QMutexLocker lock(&g_logMutex);
    g_capturing = false;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_logMutex);
    return g_log;
}

FakeTools::FakeTools()
{
    qputenv("KOLVI_FAKE_LOG_DIR", m_dir.path().toUtf8());
}

FakeTools::~FakeTools()
{
    qunsetenv("KOLVI_FAKE_LOG_DIR");
    // Every variable set through set() is removed, so none reaches the next test.
    for (const QString &variable : std::as_const(m_variables))
        qunsetenv(variable.toUtf8().constData());
}

void FakeTools::set(const QString &tool, const char *what, const QString &value)
{
    const QString variable = QStringLiteral("KOLVI_FAKE_%1_%2").arg(tool.toUpper(), QLatin1String(what));
    qputenv(variable.toUtf8().constData(), value.toUtf8());
    // A variable set twice appears twice here, and unsetting it twice does no harm.
    m_variables << variable;
}

void FakeTools::setStatus(const QString &tool, int status)
{
    set(tool, "STATUS", QString::number(status));
}

void FakeTools::setOutput(const QString &tool, const QString &output)
{
    set(tool, "OUTPUT", output);
}

void FakeTools::setError(const QString &tool, const QString &error)
{
    set(tool, "ERROR", error);
}

void FakeTools::hold(const QString &tool, const QString &releaseFile)
{
    set(tool, "HOLD", releaseFile);
}

QList<QStringList> FakeTools::calls(const QString &tool) const
{
    return readToolLog(m_dir.filePath(tool + QStringLiteral(".log")), tool);
}

QList<QStringList> readToolLog(const QString &logFile, const QString &tool)
{
    QFile log(logFile);
    QList<QStringList> calls;
    if (!log.open(QIODevice::ReadOnly))
        return calls;
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Lines before the first header are dropped, and so are empty lines, so an empty argument
        // does not appear in a call's list.
        if (line == QStringLiteral("--- ") + tool)
            calls.append(QStringList());
        else if (!calls.isEmpty() && !line.isEmpty())
            calls.last() << line;
    }
    return calls;
}

} // namespace TestSupport
