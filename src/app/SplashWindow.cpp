#include "app/SplashWindow.h"

#include "core/App.h"
#include "core/AppUtils.h"
#include "core/LocalizedStrings.h"
#include "core/MainMenuBar.h"
#include "core/ShellUtils.h"
#include "core/UpdatesFolder.h"
#include "platform/run/DebugLog.h"
#include "platform/fs/RunLock.h"
#include "platform/run/Termination.h"
#include "platform/ui/Spinner.h"
#include "platform/run/UnexpectedError.h"
#include "updater/ItemSwap.h"

#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

SplashWindow::SplashWindow()
{
    setWindowTitle(QStringLiteral("Start"));
    resize(500, 100);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    setWindowFlag(Qt::WindowFullscreenButtonHint, false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
#ifndef Q_OS_MACOS
    // On macOS the menu bar is the global one; elsewhere the window carries it.
    layout->setMenuBar(MainMenuBar::instance());
#else
    MainMenuBar::instance();
#endif
    auto *content = new QWidget(this);
    layout->addWidget(content);
    CreateControls(content);
}

void SplashWindow::CreateControls(QWidget *content)
{
    auto *wheel = new Spinner(content);
    wheel->setObjectName(QStringLiteral("ProgressWheel1"));
    wheel->setGeometry(90, 34, 32, 32);

    auto *label = new QLabel(LocalizedStrings::kSplashWindowTitle(), content);
    label->setObjectName(QStringLiteral("Label1"));
    label->setGeometry(134, 34, 276, 32);
    QFont font = label->font();
    font.setPointSize(16);
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
}

Spinner *SplashWindow::ProgressWheel1() const
{
    return findChild<Spinner *>(QStringLiteral("ProgressWheel1"));
}

QLabel *SplashWindow::Label1() const
{
    return findChild<QLabel *>(QStringLiteral("Label1"));
}

void SplashWindow::Event_Open()
{
    centreOnMainScreen();
    setWindowTitle(App::versionTitle());
    QTimer::singleShot(kDispatchDelayMs, this, ErrorGuard::slot([this] { Dispatch(); }));
}

void SplashWindow::Dispatch()
{
    App &app = App::instance();
    takeTheInstall();
    auto config = std::make_unique<AppConfig>();
    config->loadConfig();
    app.setConfiguration(std::move(config));

    app.setUser(std::make_unique<User>());

    if (!AppUtils::getMainProgramFile())
        app.setUpdateMode(App::UpdateMode::Install);

    if (app.currentUser().checkUser())
        app.CheckSelfUpdate();
    else
        app.LoginUser();
}

void SplashWindow::takeTheInstall()
{
    const QString updates = AppUtils::updatesFolderPath();
    // Made quietly: where it cannot be, the run goes on as it would have
    // without a lock, and the update window tells its own failure.
    if (!QFileInfo::exists(updates))
        ShellUtils::mkdir(updates);
    const RunLock::Taking taking = RunLock::take(updates);
    switch (taking.outcome) {
    case RunLock::Outcome::Taken:
        break;
    case RunLock::Outcome::HeldElsewhere:
        // The other one does the whole run: this one would only get in its way.
        DebugLog::write(QStringLiteral("Another launcher is running for this install: this one ends"));
        Termination::endProgram(0);
    case RunLock::Outcome::NotMade:
        // Without an updates folder to lock (a tree this user cannot write,
        // a read-only disk image) or on a volume that locks nothing, the run
        // goes on as launchers did before there was a lock: the first still
        // opens offline, and tells its own save error online. A recorded
        // swap waits for a run that holds the lock.
        DebugLog::write(QStringLiteral("The install's lock cannot be taken; the run goes on without it: ") + taking.error);
        return;
    }
    // Before anything looks for the main program: a swap that a killed run
    // left half done may have its bundle under the backup name.
    ItemSwap(AppUtils::getAppPath(), updates).recover();
}
