#include "support/TestSupport.h"

#include "core/App.h"
#include "core/AppUtils.h"
#include "platform/Termination.h"
#include "platform/UnexpectedError.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace TestSupport {

namespace {
QMutex g_logMutex;
QStringList g_log;
bool g_capturing = false;
QtMessageHandler g_previousHandler = nullptr;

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

void closeAsUser(QWidget *window)
{
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window->windowHandle());
}

void prepareEnvironment()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PATH", (fakesDir() + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
    Termination::setTestMode(true);
}

std::optional<int> endOf(const std::function<void()> &body)
{
    Termination::clearRecordedEnd();
    ErrorGuard::run(body);
    return Termination::recordedEnd();
}

InstallFolder::InstallFolder()
{
    QDir().mkpath(executableDir());
    AppUtils::setExecutableDirForTesting(executableDir());
    App &app = App::instance();
    app.user.reset();
    app.config.reset();
    app.updateMode = QStringLiteral("update");
    app.infoPath.reset();
    app.workPath.reset();
    app.fileRemoteList.reset();
    app.fileLocalList.reset();
    app.fileLocalBuild.reset();
}

InstallFolder::~InstallFolder()
{
    AppUtils::setExecutableDirForTesting(QString());
}

QString InstallFolder::executableDir() const
{
    return m_dir.filePath(QStringLiteral("KolviStart.app/Contents/MacOS"));
}

void InstallFolder::writeFile(const QString &relative, const QByteArray &content) const
{
    const QString target = filePath(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(target));
    file.write(content);
}

QByteArray InstallFolder::readFile(const QString &relative) const
{
    QFile file(filePath(relative));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void InstallFolder::makeMainProgram(const QString &name) const
{
    QDir().mkpath(filePath(name + QStringLiteral(".app/Contents/MacOS")));
}

void InstallFolder::writeStartXml(const QString &exec, const QString &wwwhost, const QString &urlserver,
                                  const QString &target) const
{
    writeFile(QStringLiteral("start.xml"),
              QStringLiteral("<start><env><target>%1</target><exec>%2</exec></env>"
                             "<net><wwwhost>%3</wwwhost><urlserver>%4</urlserver>"
                             "<java_installer>%3/jdk.dmg</java_installer></net></start>")
                  .arg(target.toHtmlEscaped(), exec.toHtmlEscaped(), wwwhost.toHtmlEscaped(),
                       urlserver.toHtmlEscaped())
                  .toUtf8());
}

void InstallFolder::loadConfig() const
{
    auto config = std::make_unique<AppConfig>();
    config->loadConfig();
    App::instance().config = std::move(config);
}

DialogRecorder::DialogRecorder()
{
    Dialogs::setTestHook(Dialogs::TestHook{
        [this](const QString &text) { messages << text; },
        [this](const Dialogs::Question &question) {
            questions << question;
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
    for (const QString &variable : std::as_const(m_variables))
        qunsetenv(variable.toUtf8().constData());
}

void FakeTools::setStatus(const QString &tool, int status)
{
    const QString variable = QStringLiteral("KOLVI_FAKE_%1_STATUS").arg(tool.toUpper());
    qputenv(variable.toUtf8().constData(), QByteArray::number(status));
    m_variables << variable;
}

void FakeTools::setOutput(const QString &tool, const QString &output)
{
    const QString variable = QStringLiteral("KOLVI_FAKE_%1_OUTPUT").arg(tool.toUpper());
    qputenv(variable.toUtf8().constData(), output.toUtf8());
    m_variables << variable;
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
        if (line == QStringLiteral("--- ") + tool)
            calls.append(QStringList());
        else if (!calls.isEmpty() && !line.isEmpty())
            calls.last() << line;
    }
    return calls;
}

} // namespace TestSupport
