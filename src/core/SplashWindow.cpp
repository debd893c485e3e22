/*
 * The first window of a run: a spinner and a waiting text, then, once the window is open, the
 * start-up dispatch. Dispatch loads the configuration into App and creates the user. It switches
 * to install mode when no main program file is found. It then hands over to the self-update check
 * or to login, depending on User::checkUser.
 */
#include "core/SplashWindow.h"

#include "core/App.h"
#include "core/AppUtils.h"
#include "core/LocalizedStrings.h"
#include "core/MainMenuBar.h"
#include "platform/Spinner.h"
#include "platform/UnexpectedError.h"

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
    // Called here only so the shared menu bar exists; nothing keeps the returned pointer.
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
    // The timer takes this window as its context, so the dispatch is dropped if the window is
    // destroyed before the delay ends. It also runs only after the open event has returned.
    QTimer::singleShot(kDispatchDelayMs, this, ErrorGuard::slot([this] { Dispatch(); }));
}

void SplashWindow::Dispatch()
{
    App &app = App::instance();
    auto config = std::make_unique<AppConfig>();
    config->loadConfig();
    // The configuration is in App before the user is created and before any of the checks below
    // run.
    app.config = std::move(config);

    app.user = std::make_unique<User>();

    if (!AppUtils::getMainProgramFile())
        app.updateMode = App::UpdateMode::Install;

    if (app.user->checkUser())
        app.CheckSelfUpdate();
    else
        app.LoginUser();
}
