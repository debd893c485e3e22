// The run's flow: the application object's hand-overs from one window to the
// next. They live above the login, Java and update windows they open, which
// reach them only through the App declarations below them.
#include "core/App.h"

#include "app/SplashWindow.h"
#include "core/AppUtils.h"
#include "core/LocalizedStrings.h"
#include "core/ShellUtils.h"
#include "java/JavaChecker.h"
#include "login/LoginWindow.h"
#include "platform/run/MainThread.h"
#include "platform/run/Termination.h"
#include "platform/run/UnexpectedError.h"
#include "updater/UpdaterWindow.h"

#include <QDir>

int App::run()
{
    ErrorGuard::run([this] {
        Event_Open();
        (new SplashWindow())->show();
    });
    return exec();
}

void App::LaunchUpdater()
{
    // Returns only when the start-up may go on; otherwise the run has ended.
    JavaChecker().CheckJava();
    // The window owns itself: it lives until the run ends.
    (new UpdaterWindow())->show();
}

void App::LaunchMainProgram()
{
    AppUtils::CloseSplash();
    if (const auto bundle = AppUtils::getMainProgramFile()) {
        ShellUtils::runApplication(QDir::toNativeSeparators(bundle->filePath()));
        Termination::endProgram(0);
    }
    MainThread::endWithMessage(LocalizedStrings::kErrorMainProgNotFound());
}

void App::LoginUser()
{
    // The window runs the login from its own events; it deletes itself when
    // closed.
    (new LoginWindow())->show();
}

void App::CheckSelfUpdate()
{
    if (ShellUtils::ping())
        LaunchUpdater();
    else
        LaunchMainProgram();
}
