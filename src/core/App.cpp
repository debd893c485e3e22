#include "core/App.h"

#include "BuildInfo.h"
#include "platform/ui/LauncherWindow.h"
#include "platform/run/LineEnd.h"
#include "platform/run/MainThread.h"
#include "platform/run/UnexpectedError.h"

#include <QIcon>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>

#include <csignal>

const qint64 App::MajorVersion = BuildInfo::MajorVersion;
const qint64 App::MinorVersion = BuildInfo::MinorVersion;
const qint64 App::BugVersion = BuildInfo::BugVersion;
const qint64 App::NonReleaseVersion = BuildInfo::NonReleaseVersion;

App::App(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // Under a file-size limit the system would end the process by a signal,
    // with no word to the user, on the write that passes it. Ignored, the
    // write fails instead (EFBIG), as on a full disk: a failed save, told as
    // one.
    std::signal(SIGXFSZ, SIG_IGN);
    // The launcher ends runs itself, by its own rule for the last window.
    setQuitOnLastWindowClosed(false);
    // The Dock tile starts from this picture and the badge is drawn over it.
    setWindowIcon(QIcon(QStringLiteral(":/app_icon")));
    ErrorGuard::setHandler([this](const QStringList &frames) { Event_UnhandledException(frames); });
}

App::~App()
{
    ErrorGuard::setHandler({});
}

App &App::instance()
{
    auto *app = qobject_cast<App *>(QCoreApplication::instance());
    if (!app)
        throw UnexpectedError(QStringLiteral("The application object does not exist"));
    return *app;
}

const AppConfig &App::configuration() const
{
    if (!m_config)
        throw UnexpectedError(QStringLiteral("The configuration is not loaded"));
    return *m_config;
}

void App::setConfiguration(std::unique_ptr<AppConfig> config)
{
    m_config = std::move(config);
}

User &App::currentUser() const
{
    if (!m_user)
        throw UnexpectedError(QStringLiteral("The user record is not loaded"));
    return *m_user;
}

void App::setUser(std::unique_ptr<User> user)
{
    m_user = std::move(user);
}

QDateTime App::BuildDate()
{
    return QDateTime::fromSecsSinceEpoch(BuildInfo::buildEpochSeconds());
}

void App::SleepCurrentThread(int milliseconds)
{
    QThread::msleep(ulong(milliseconds));
}

bool App::AutoQuit() const
{
    return LauncherWindow::autoQuit();
}

void App::setAutoQuit(bool on)
{
    LauncherWindow::setAutoQuit(on);
}

void App::Event_Open()
{
    setAutoQuit(true);
}

void App::Event_NewDocument()
{
    setAutoQuit(true);
}

bool App::Event_UnhandledException(const QStringList &frames)
{
    MainThread::endWithMessage(unexpectedErrorText(frames));
}

QString App::versionTitle()
{
    return versionTitle(MajorVersion, MinorVersion, BugVersion, NonReleaseVersion, BuildDate().date());
}

QString App::versionTitle(qint64 major, qint64 minor, qint64 bug, qint64 nonRelease, const QDate &buildDate,
                          const QLocale &locale)
{
    return QStringLiteral("Start :: %1.%2.%3.%4 %5")
        .arg(major)
        .arg(minor)
        .arg(bug)
        .arg(nonRelease)
        .arg(abbreviatedDate(buildDate, locale));
}

QString App::abbreviatedDate(const QDate &date, const QLocale &locale)
{
    // The system's medium form: its long form without the weekday, the month
    // abbreviated ("Dec 3, 2026", "3 dic 2026"). Qt knows no medium form, and
    // its short form is all digits.
    static const QRegularExpression weekday(QStringLiteral("dddd[,.]?\\s*|[,\\s]*dddd"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(date, format.trimmed());
}

QString App::unexpectedErrorText(const QStringList &frames)
{
    return QStringLiteral("An error occurred. Please notify the author.  Stack: ") + frames.join(kLineEnd);
}

bool App::notify(QObject *receiver, QEvent *event)
{
    // The last line of defence: entries into launcher code carry their own
    // guard, but nothing may unwind out of the event loop.
    bool handled = false;
    ErrorGuard::run([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
