#pragma once

#include "core/AppConfig.h"
#include "core/InstallPaths.h"
#include "core/User.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QFileInfo>
#include <QStringList>

#include <memory>
#include <optional>

// The single application object: the state every part of the launcher shares,
// and the hand-overs through which a run passes from one window to the next.
class App : public QApplication {
    Q_OBJECT
public:
    App(int &argc, char **argv);
    ~App() override;

    static App &instance();

    // Opens the splash window and runs the event loop until the run ends.
    int run();

    // Update: the main program's bundle was found at start-up. Install: it
    // was missing, and the run installs it without asking.
    enum class UpdateMode { Update, Install };
    Q_ENUM(UpdateMode)

    // The configuration and the user, or an unexpected error while they are
    // not set yet. The start-up decision sets them, before anything reads them.
    const AppConfig &configuration() const;
    void setConfiguration(std::unique_ptr<AppConfig> config);
    User &currentUser() const;
    void setUser(std::unique_ptr<User> user);

    UpdateMode updateMode() const { return m_updateMode; }
    void setUpdateMode(UpdateMode mode) { m_updateMode = mode; }

    InstallPaths &paths() { return m_paths; }
    const InstallPaths &paths() const { return m_paths; }

    static const qint64 MajorVersion;
    static const qint64 MinorVersion;
    static const qint64 BugVersion;
    static const qint64 NonReleaseVersion;
    static QDateTime BuildDate();
    static void SleepCurrentThread(int milliseconds);

    bool AutoQuit() const;
    void setAutoQuit(bool on);

    void Event_Open();
    void Event_NewDocument();
    bool Event_UnhandledException(const QStringList &frames);
    void LaunchUpdater();
    [[noreturn]] void LaunchMainProgram();
    void LoginUser();
    void CheckSelfUpdate();

    // "Start :: 2.0.5.0 Dec 19, 2018": the title of the splash and update
    // windows, the build date in the system's abbreviated form.
    static QString versionTitle();
    static QString versionTitle(qint64 major, qint64 minor, qint64 bug, qint64 nonRelease, const QDate &buildDate,
                                const QLocale &locale = QLocale::system());
    static QString abbreviatedDate(const QDate &date, const QLocale &locale);
    static QString unexpectedErrorText(const QStringList &frames);

    bool notify(QObject *receiver, QEvent *event) override;

private:
    std::unique_ptr<User> m_user;
    std::unique_ptr<AppConfig> m_config;
    UpdateMode m_updateMode = UpdateMode::Update;
    InstallPaths m_paths;
};
