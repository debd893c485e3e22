/*
 * Exercises the launcher's start-up inside the test process. It covers the centred window position
 * and the version title as pure functions, the unexpected-error text and its handler, the splash
 * window's layout, the menu bar, and the start-up decision driven through SplashWindow::Dispatch.
 * Each test builds its surroundings from TestSupport helpers: an InstallFolder, FakeTools whose
 * exit statuses are set and whose calls are read back, a DialogRecorder and a LogCapture. It then
 * checks the end status from endOf or Termination, the recorded tool calls, the dialog texts and
 * the files left behind. The last group puts a lock leftover or an interrupted swap record in the
 * updates folder before the decision runs.
 */
#include "core/App.h"
#include "core/AppUtils.h"
#include "core/MainMenuBar.h"
#include "app/SplashWindow.h"
#include "updater/UpdaterWindow.h"
#include "platform/ui/Spinner.h"
#include "platform/run/Termination.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <qpa/qwindowsysteminterface.h>
#include <QDirIterator>
#include <QLocale>
#include <QDeadlineTimer>
#include <QSysInfo>
#include <QTemporaryDir>

using namespace TestSupport;

// The start-up spine in-process: title, centring, error text, the decision and
// the hand-overs at its ends.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void centring_data();
    void centring();
    void versionTitle_data();
    void versionTitle();
    void errorText_data();
    void errorText();
    void splashWindowLayout();
    void menuBar();
    void userEndsRunBeforeDecision_data();
    void userEndsRunBeforeDecision();
    void decision_data();
    void decision();
    void launchMainProgram();
    void launchMainProgramMissing();
    void closeSplashTwice();
    void malformedStartXmlIsUnexpected();
    void installTakenFirst_data();
    void installTakenFirst();
};

// Each row's expected corner is (screen − window) / 2 on each axis, using integer division. For
// example, 901 − 500 = 401 gives 200, and 401 − 500 = −99 gives −49 rather than −50, because
// division truncates toward zero.
void TestStartup::centring_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("splash on 901x700") << QSize(901, 700) << QSize(500, 100) << QPoint(200, 300);
    QTest::newRow("narrow screen truncates toward zero") << QSize(401, 700) << QSize(500, 100) << QPoint(-49, 300);
    // Here 1440 − 340 = 1100 halves to 550, and 900 − 196 = 704 halves to 352.
    QTest::newRow("login on 1440x900") << QSize(1440, 900) << QSize(340, 196) << QPoint(550, 352);
}

void TestStartup::centring()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, window);
    QFETCH(QPoint, expected);
    QCOMPARE(LauncherWindow::centredPosition(screen, window), expected);
}

void TestStartup::versionTitle_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    // The medium form: no weekday, the month abbreviated as the locale writes it.
    QTest::newRow("English, US") << "en_US" << "Start :: 2.0.5.0 Dec 9, 2018";
    QTest::newRow("Italian") << "it_IT" << "Start :: 2.0.5.0 9 dic 2018";
    QTest::newRow("German") << "de_DE" << "Start :: 2.0.5.0 9. Dez. 2018";
    QTest::newRow("Japanese, weekday last") << "ja_JP" << "Start :: 2.0.5.0 2018年12月9日";
}

void TestStartup::versionTitle()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    const QDate date(2018, 12, 9);
    QCOMPARE(App::versionTitle(2, 0, 5, 0, date, QLocale(locale)), expected);
    // section(' ', 0, 2) keeps the first three space-separated fields: "Start", "::" and the
    // version. This checks that multi-digit parts are joined by dots, whatever the locale writes
    // after them.
    QCOMPARE(App::versionTitle(10, 20, 300, 4000, date, QLocale(locale)).section(QLatin1Char(' '), 0, 2),
             QStringLiteral("Start :: 10.20.300.4000"));
}

void TestStartup::errorText_data()
{
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("expected");
    // With no frames the text ends right after "Stack: ". Frames are joined by newlines, with none
    // after the last one.
    QTest::newRow("no frames") << QStringList()
                               << QStringLiteral("An error occurred. Please notify the author.  Stack: ");
    QTest::newRow("three frames") << QStringList{"a()", "b()", "c()"}
                                  << QStringLiteral("An error occurred. Please notify the author.  Stack: a()\nb()\nc()");
}

void TestStartup::errorText()
{
    QFETCH(QStringList, frames);
    QFETCH(QString, expected);
    QCOMPARE(App::unexpectedErrorText(frames), expected);

    // The handler shows exactly that text and ends the run with status 0.
    DialogRecorder dialogs;
    // endOf runs the handler and yields the status the run ended with. The DialogRecorder, made
    // beforehand, collects the text the handler shows.
    QCOMPARE(endOf([&] { App::instance().Event_UnhandledException(frames); }), 0);
    QCOMPARE(dialogs.messages, QStringList{expected});
}

void TestStartup::splashWindowLayout()
{
    InstallFolder install;
    auto *splash = new SplashWindow();
    splash->show();
    // The title comes with the open logic, once the window is on screen.
    QTRY_COMPARE(splash->windowTitle(), App::versionTitle());
    // The 500×100 size is the splash row of the centring table.
    QCOMPARE(splash->size(), QSize(500, 100));
    QVERIFY(splash->ProgressWheel1()->isSpinning());
    // Spinner and label share one row at y 34 with height 32, leaving 34 pixels above and below in
    // the 100-high window. The spinner ends at 122 and the label starts 12 pixels later at 134,
    // ending at 410, so each side keeps a 90-pixel margin.
    QCOMPARE(splash->ProgressWheel1()->geometry(), QRect(90, 34, 32, 32));
    QCOMPARE(splash->Label1()->geometry(), QRect(134, 34, 276, 32));
    QCOMPARE(splash->Label1()->text(), QStringLiteral("Verifica dei requisiti software ..."));
    QCOMPARE(splash->Label1()->font().pointSize(), 16);
    splash->close();
}

void TestStartup::menuBar()
{
    MainMenuBar *bar = MainMenuBar::instance();
    QCOMPARE(bar->FileMenu()->title(), QStringLiteral("&File"));
    QCOMPARE(bar->EditMenu()->title(), QStringLiteral("&Edit"));
    QCOMPARE(bar->FileQuit()->text(), QStringLiteral("&Quit"));
    QCOMPARE(bar->FileQuit()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QStringList edit;
    for (QAction *action : bar->EditMenu()->actions())
        edit << (action->isSeparator() ? QStringLiteral("-") : action->text() + QLatin1Char('|') + action->shortcut().toString());
    QCOMPARE(edit, (QStringList{"&Undo|Ctrl+Z", "-", "Cu&t|Ctrl+X", "&Copy|Ctrl+C", "&Paste|Ctrl+V",
                                "&Delete|", "-", "Select &All|Ctrl+A"}));
    QCOMPARE(endOf([&] { bar->FileQuit()->trigger(); }), 0);
}

void TestStartup::userEndsRunBeforeDecision_data()
{
    QTest::addColumn<bool>("byKeyboard");
    QTest::newRow("closes the splash window") << false;
    QTest::newRow("chooses Quit with its shortcut") << true;
}

void TestStartup::userEndsRunBeforeDecision()
{
    // In-process, and without spinning the event loop between the opening
    // and the user's action: the one-second deferred decision can never run
    // first, however slow the machine.
    QFETCH(bool, byKeyboard);
    InstallFolder install;
    install.storeUser();
    FakeTools tools;
    LauncherWindow::setAutoQuit(true);
    auto *splash = new SplashWindow();
    splash->show();
    // The record is cleared after the window opens, so any end found later comes from the user's
    // action alone.
    Termination::clearRecordedEnd();
    if (byKeyboard) {
        // Only the window system's events are delivered here, never a timer.
        splash->activateWindow();
        // Queued window-system events, the activation among them, are delivered before the key is
        // sent, so the shortcut reaches the splash window.
        QWindowSystemInterface::flushWindowSystemEvents();
        QTest::keyClick(splash->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    } else {
        closeAsUser(splash);
    }
    QCOMPARE(Termination::recordedEnd(), std::optional<int>(0));
    // The decision pings in every decision row, so no ping call shows it never ran.
    QVERIFY(tools.calls("ping").isEmpty());
    // Closing as the user may already have taken the window out of the open list, so it is closed
    // here only if it is still there.
    if (LauncherWindow::openWindows().contains(splash))
        splash->close();
}

void TestStartup::decision_data()
{
    // Columns are: stored user, main program present, the ping's exit status (0 online, 2 offline
    // in these rows), then the expected update mode, ping and open counts, and the single dialog
    // text (empty for none).
    QTest::addColumn<bool>("storedUser");
    QTest::addColumn<bool>("mainProgram");
    QTest::addColumn<int>("pingStatus");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("pings");
    QTest::addColumn<int>("opens");
    QTest::addColumn<QString>("message");
    // Only a stored user who is offline gets the main program opened. Online, the same user leads
    // to the update run, which neither opens anything nor ends the run.
    QTest::newRow("stored user, offline: opens the main program")
        << true << true << 2 << "update" << 1 << 1 << QString();
    QTest::newRow("stored user, online: update run")
        << true << true << 0 << "update" << 1 << 0 << QString();
    // Offline, so that the login window ends the run at once; its own ping is
    // the only one, and nothing is opened.
    const QString offline = QStringLiteral("Connessione mancante.\n\nImpossibile proccedere");
    QTest::newRow("no stored user: login window, no update check")
        << false << true << 2 << "update" << 1 << 0 << offline;
    QTest::newRow("no main program: install mode on the login road")
        << false << false << 2 << "install" << 1 << 0 << offline;
}

void TestStartup::decision()
{
    QFETCH(bool, storedUser);
    QFETCH(bool, mainProgram);
    QFETCH(int, pingStatus);
    QFETCH(QString, mode);
    QFETCH(int, pings);
    QFETCH(int, opens);
    QFETCH(QString, message);

    InstallFolder install;
    // start.xml is written in every row; the main program and the stored user are added only when
    // the row asks for them.
    install.writeStartXml();
    if (mainProgram)
        install.makeMainProgram();
    if (storedUser)
        install.storeUser();
    FakeTools tools;
    tools.setStatus("ping", pingStatus);
    DialogRecorder dialogs;
    LogCapture log;

    auto *splash = new SplashWindow();
    splash->show();
    // Dispatch makes the decision. An empty result means the run had not ended by the time the
    // call returned.
    std::optional<int> end = endOf([&] { splash->Dispatch(); });
    // The update run goes on in its own window, which is left unopened here;
    // the login window's open logic ends an offline run from the event loop.
    const auto windows = LauncherWindow::openWindows();
    const bool updateRun = std::any_of(windows.begin(), windows.end(), [](LauncherWindow *window) {
        return qobject_cast<UpdaterWindow *>(window) != nullptr;
    });
    // An update window is expected exactly when a user is stored and the ping succeeded.
    QCOMPARE(updateRun, storedUser && pingStatus == 0);
    // A run with no end yet and no update window is given up to 10 seconds for Termination to
    // record an end from the event loop.
    if (!end && !updateRun && QTest::qWaitFor([] { return Termination::recordedEnd().has_value(); }, 10000))
        end = Termination::recordedEnd();
    // The expected end is none for an update run and status 0 otherwise. On a mismatch, the
    // failure lists the open windows with their titles, the dialog texts and the log, to show
    // where the run stopped.
    if (end != (updateRun ? std::nullopt : std::optional<int>(0))) {
        QStringList open;
        for (LauncherWindow *window : LauncherWindow::openWindows())
            open << QStringLiteral("%1 \"%2\"").arg(QLatin1String(window->metaObject()->className()), window->windowTitle());
        QFAIL(qPrintable(QStringLiteral("The start-up %1, where it should %2.\nwindows: %3\nmessages: %4\nlog:\n%5")
                             .arg(end ? QStringLiteral("ended with %1").arg(*end) : QStringLiteral("did not end"),
                                  updateRun ? QStringLiteral("go on in the update window") : QStringLiteral("end with 0"),
                                  open.join(QStringLiteral(", ")), dialogs.messages.join(QStringLiteral(" | ")),
                                  log.lines().join(QLatin1Char('\n')))));
    }
    App &app = App::instance();
    // In these rows, install mode appears only in the row without a main program.
    QCOMPARE(app.updateMode(), mode == QStringLiteral("install") ? App::UpdateMode::Install : App::UpdateMode::Update);
    QCOMPARE(app.currentUser().checkUser(), storedUser);
    QCOMPARE(tools.calls("ping").size(), pings);
    if (pings)
        QCOMPARE(tools.calls("ping").first(), (QStringList{"-c", "1", "a.root-servers.net"}));
    QCOMPARE(tools.calls("open").size(), opens);
    if (opens)
        QCOMPARE(tools.calls("open").first(), QStringList{install.filePath("Kolvi.app")});
    QCOMPARE(dialogs.messages, message.isEmpty() ? QStringList() : QStringList{message});
    // Windows left open by a row are closed, and pending deferred deletions are delivered now, so
    // the next row's openWindows starts without them.
    for (LauncherWindow *window : LauncherWindow::openWindows())
        window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestStartup::launchMainProgram()
{
    InstallFolder install;
    // The executable name in start.xml decides which bundle is opened: "My Tool" leads to "My
    // Tool.app" in the install folder.
    install.writeStartXml("My Tool");
    install.makeMainProgram("My Tool");
    install.loadConfig();
    FakeTools tools;
    auto *splash = new SplashWindow();
    splash->show();
    QPointer<SplashWindow> watch(splash);
    // LaunchMainProgram ends the run with 0, and by then the splash is no longer among the open
    // windows.
    QCOMPARE(endOf([] { App::instance().LaunchMainProgram(); }), 0);
    QVERIFY(!LauncherWindow::openWindows().contains(splash));
    QCOMPARE(tools.calls("open"), QList<QStringList>{{install.filePath("My Tool.app")}});
}

void TestStartup::launchMainProgramMissing()
{
    InstallFolder install;
    // start.xml exists but no main program is made, so the launch shows one message, opens nothing
    // and still ends with 0.
    install.writeStartXml();
    install.loadConfig();
    FakeTools tools;
    DialogRecorder dialogs;
    QCOMPARE(endOf([] { App::instance().LaunchMainProgram(); }), 0);
    QCOMPARE(dialogs.messages, QStringList{"Impossibile trovare il programma principale"});
    QVERIFY(tools.calls("open").isEmpty());
}

void TestStartup::closeSplashTwice()
{
    auto *splash = new SplashWindow();
    splash->show();
    QVERIFY(LauncherWindow::openWindows().contains(splash));
    // CloseSplash takes the open splash out of LauncherWindow's open windows.
    AppUtils::CloseSplash();
    QVERIFY(!LauncherWindow::openWindows().contains(splash));
    AppUtils::CloseSplash(); // nothing left to close: no effect
}

void TestStartup::malformedStartXmlIsUnexpected()
{
    InstallFolder install;
    // The document stops inside env's closing tag.
    install.writeFile("start.xml", "<start><env><exec>Kolvi</exec></env"); // cut short
    FakeTools tools;
    DialogRecorder dialogs;
    LogCapture log;
    auto *splash = new SplashWindow();
    splash->show();
    // The cut configuration ends the run through the unexpected-error path, with status 0 and
    // exactly one dialog.
    QCOMPARE(endOf([&] { splash->Dispatch(); }), 0);
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY(dialogs.messages.first().startsWith("An error occurred. Please notify the author.  Stack: "));
    // Nothing of a document cut short is read: the first section asked for is missing.
    QVERIFY2(log.lines().contains("Unexpected error: Configuration section env missing"),
             qPrintable(log.lines().join('\n')));
    // No ping shows that the failure comes before the network check.
    QVERIFY(tools.calls("ping").isEmpty());
    splash->close();
}

namespace {

// What a start may find in the updates folder: the lock held by a live
// launcher, or what an earlier one, killed or cut off by a power loss, or a
// lock file of its, left behind.
struct LockLeftover {
    // These fields are references to the calling test's objects: the folder written into, a
    // process that may hold the lock until the test ends, and a temporary folder outside the
    // install for markers and link targets.
    InstallFolder &install;
    QProcess &owner;
    QTemporaryDir &outside;

    QString lockPath() const { return install.filePath("_updates/.kolvistart-lock"); }

    // The file as the lock of an earlier version was written: the owner's
    // process id, program and host.
    void writeOwner(qint64 pid, const QByteArray &program) const
    {
        // The file holds three newline-terminated lines: pid, program and this machine's host
        // name.
        install.writeFile("_updates/.kolvistart-lock",
                          QByteArray::number(pid) + '\n' + program + '\n' + QSysInfo::machineHostName().toUtf8() + '\n');
    }

    // Another process holds the system's lock on the updates folder until
    // the test ends.
    bool holdElsewhere() const
    {
        // The lock file exists, empty, before flock opens the updates folder.
        install.writeFile("_updates/.kolvistart-lock", "");
        const QString ready = outside.filePath("held");
        endWithTest(owner);
        // With --nonblock, flock exits at once if the folder is already locked. Otherwise it takes
        // the lock and runs the command, which touches the marker and then sleeps for 60 seconds.
        owner.start("flock", {"--nonblock", install.filePath("_updates"), "-c", "touch '" + ready + "' && exec sleep 60"});
        QDeadlineTimer deadline(10000);
        // This polls in 20 ms steps for up to 10 seconds, stopping early if flock has already
        // exited.
        while (!QFileInfo::exists(ready) && !deadline.hasExpired() && owner.state() != QProcess::NotRunning)
            owner.waitForFinished(20);
        // Returns true only if the marker shows the lock was actually taken.
        return QFileInfo::exists(ready);
    }

    // Prepares the named leftover and returns whether that worked. Names it does not know, the
    // empty one among them, leave the folder as it is and return true.
    bool leave(const QString &state) const
    {
        if (state == "held by a live launcher")
            return holdElsewhere();
        if (state == "held for hours") {
            if (!holdElsewhere())
                return false;
            QFile lock(lockPath());
            // Backdating the lock file's modification time by three hours (10 800 seconds) makes a
            // lock that is still held look old; the row expects the run to end anyway.
            return lock.open(QIODevice::ReadOnly)
                   && lock.setFileTime(QDateTime::currentDateTime().addSecs(-3 * 3600), QFileDevice::FileModificationTime);
        }
        if (state == "owner dead") {
            // To get a pid whose process has surely ended, sleep is started, its id kept, and it
            // is then killed and reaped before the id is written.
            owner.start("sleep", {"60"});
            if (!owner.waitForStarted())
                return false;
            const qint64 pid = owner.processId();
            owner.kill();
            owner.waitForFinished();
            writeOwner(pid, "KolviStart");
        } else if (state == "pid reused by a live process of the launcher's name") {
            // The recorded pid is the test process's own, so a live process of the launcher's name
            // stands at that pid.
            writeOwner(QCoreApplication::applicationPid(), QCoreApplication::applicationName().toUtf8());
        } else if (state == "empty, its owner cut off before writing it") {
            install.writeFile("_updates/.kolvistart-lock", "");
        } else if (state == "a file no one may read") {
            install.writeFile("_updates/.kolvistart-lock", "12345\nKolviStart\n");
            // All permissions are removed; the return value reports whether that succeeded.
            return QFile::setPermissions(lockPath(), QFileDevice::Permissions());
        } else if (state == "garbage") {
            // The explicit length 15 keeps the zero byte and everything after it: 3 raw bytes, the
            // 10 characters of text and two newlines.
            install.writeFile("_updates/.kolvistart-lock", QByteArray("\xff\x00\x7fnot a lock\n\n", 15));
        } else if (state == "a folder") {
            install.writeFile("_updates/.kolvistart-lock/inside/file", "left");
            // Owner read and execute without write on the inner folder keep its file from being
            // deleted, so the leftover folder cannot be removed as a whole.
            QFile::setPermissions(install.filePath("_updates/.kolvistart-lock/inside"), QFile::ReadOwner | QFile::ExeOwner);
        } else if (state == "a link to a file outside") {
            QFile target(outside.filePath("precious"));
            // An 8-byte file is made outside the install; a short write fails the setup.
            if (!target.open(QIODevice::WriteOnly) || target.write("precious") != 8)
                return false;
            target.close();
            // Writing keep makes sure the updates folder exists before the link is made inside it.
            install.writeFile("_updates/keep", "");
            return QFile::link(target.fileName(), lockPath());
        } else if (state == "none can be made: a file at the updates folder's name") {
            // A plain file stands where the updates folder belongs, so no lock can be created
            // inside it.
            install.writeFile("_updates", "not a folder");
        } else if (state == "a dangling link") {
            install.writeFile("_updates/keep", "");
            // The link points at a path that is never created.
            return QFile::link(outside.filePath("never-made"), lockPath());
        }
        return true;
    }
};

} // namespace

void TestStartup::installTakenFirst_data()
{
    QTest::addColumn<QString>("lockState");      // what stands at the lock's name; empty: nothing
    QTest::addColumn<QByteArray>("swapRecord");  // empty: none
    QTest::addColumn<QStringList>("before");     // below the install folder, each a file
    QTest::addColumn<int>("opens");
    QTest::addColumn<QStringList>("after");      // below the install folder, _updates and start.xml left out
    QTest::addColumn<QStringList>("messages");

    // A run that ends leaves only what was there plus user.xml. A run that goes on also has
    // Config.xml in Settings/Info.
    const QStringList ended{"Kolvi.app/main", "Settings/Info/user.xml"};
    const QStringList wentOn{"Kolvi.app/main", "Settings/Info/Config.xml", "Settings/Info/user.xml"};
    QTest::newRow("another launcher runs for the install: this one ends, writing and opening nothing")
        << "held by a live launcher" << QByteArray() << QStringList{"Kolvi.app/main"} << 0 << ended << QStringList{};
    QTest::newRow("a launcher that has run for hours still holds the install")
        << "held for hours" << QByteArray() << QStringList{"Kolvi.app/main"} << 0 << ended << QStringList{};
    // Each leftover that no live process holds gets a row that goes on: one open, with Config.xml
    // written.
    for (const char *state : {"owner dead", "empty, its owner cut off before writing it", "garbage",
                              "a file no one may read", "pid reused by a live process of the launcher's name", "a folder",
                              "a link to a file outside", "a dangling link"}) {
        QTest::newRow(qPrintable(QStringLiteral("nothing holds the lock: %1").arg(state)))
            << state << QByteArray() << QStringList{"Kolvi.app/main"} << 1 << wentOn << QStringList{};
    }
    // Such a run writes nothing another could meet: it goes on unlocked.
    QTest::newRow("a lock that cannot be made is no lock held elsewhere")
        << "none can be made: a file at the updates folder's name" << QByteArray() << QStringList{"Kolvi.app/main"}
        << 1 << wentOn << QStringList{};
    // The record names the bundle and its backup, one per line.
    const QByteArray record = "Kolvi.app\nKolvi.app.bkp\n";
    // Only the backup exists, so the run moves it back to Kolvi.app and opens that.
    QTest::newRow("a swap cut between its moves is undone before the main program is looked for")
        << QString() << record << QStringList{"Kolvi.app.bkp/main"} << 1 << wentOn << QStringList{};
    // Both exist: the new bundle stays and the backup is gone.
    QTest::newRow("a swap cut after its moves is completed")
        << QString() << record << QStringList{"Kolvi.app/new", "Kolvi.app.bkp/main"} << 1
        << QStringList{"Kolvi.app/new", "Settings/Info/Config.xml", "Settings/Info/user.xml"} << QStringList{};
    // Made by no swap: moved into place it would open what lies outside.
    QTest::newRow("a recorded backup that is a link is never moved into place")
        << "backup is a link" << record << QStringList{} << 0
        << QStringList{"Settings/Info/Config.xml", "Settings/Info/user.xml"}
        << QStringList{"Impossibile trovare il programma principale"};
}

void TestStartup::installTakenFirst()
{
    QFETCH(QString, lockState);
    QFETCH(QByteArray, swapRecord);
    QFETCH(QStringList, before);
    QFETCH(int, opens);
    QFETCH(QStringList, after);
    QFETCH(QStringList, messages);

    InstallFolder install;
    install.writeStartXml();
    install.storeUser();
    // Config.xml is copied into the settings folder once the run goes on:
    // without it, nothing was written.
    for (const QString &file : before)
        install.writeFile(file, file.toUtf8());
    // The process and the temporary folder live for the whole test, so a lock holder stays alive
    // until the checks at the end.
    QProcess owner;
    QTemporaryDir outside;
    const LockLeftover leftover{install, owner, outside};
    // Every row depends on its leftover being in place, so a failed setup fails the row.
    QVERIFY(leftover.leave(lockState));
    if (lockState == "backup is a link") {
        QDir(outside.path()).mkpath("Kolvi.app");
        // The backup is a link to an empty folder outside the install.
        QVERIFY(QFile::link(outside.filePath("Kolvi.app"), install.filePath("Kolvi.app.bkp")));
    }
    if (!swapRecord.isEmpty())
        install.writeFile("_updates/.kolvistart-swap", swapRecord);
    FakeTools tools;
    // The ping reports status 2, as in the offline rows of decision, so the stored user's run
    // opens the main program rather than starting an update.
    tools.setStatus("ping", 2);
    DialogRecorder dialogs;
    LogCapture log;

    auto *splash = new SplashWindow();
    splash->show();
    // Every row, held or not, ends the run with status 0.
    QCOMPARE(endOf([&] { splash->Dispatch(); }), std::optional<int>(0));
    splash->close();
    QCOMPARE(dialogs.messages, messages);
    QCOMPARE(tools.calls("open").size(), opens);
    const bool held = lockState.startsWith("held");
    // The log line appears exactly in the two rows whose lock is held.
    QCOMPARE(log.lines().contains("Another launcher is running for this install: this one ends"), held);
    QStringList installed;
    // Hidden files are included. Without FollowSymlinks the iterator does not enter a linked
    // folder, so links to outside add nothing to the list.
    QDirIterator it(install.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(install.path()).relativeFilePath(it.next());
        if (!relative.startsWith("_updates") && relative != "start.xml")
            installed << relative;
    }
    // Sorting makes the comparison independent of the order the iterator walks the folders.
    installed.sort();
    QCOMPARE(installed, after);
    // The record goes once it is acted on.
    QVERIFY(!QFileInfo::exists(install.filePath("_updates/.kolvistart-swap")));
    // With _updates being a file there is nothing under it to inspect; it must still be that file.
    if (lockState.startsWith("none can be made")) {
        QVERIFY(QFileInfo(install.filePath("_updates")).isFile());
        return;
    }
    // Whatever stood there was never followed.
    QFile precious(outside.filePath("precious"));
    if (lockState == "a link to a file outside") {
        // The file behind the link still holds its 8 bytes unchanged.
        QVERIFY(precious.open(QIODevice::ReadOnly));
        QCOMPARE(precious.readAll(), QByteArray("precious"));
    }
    // Nothing was created through the dangling link.
    QVERIFY(!QFileInfo::exists(outside.filePath("never-made")));
    if (lockState == "backup is a link")
        QVERIFY(QFileInfo(install.filePath("Kolvi.app.bkp")).isSymLink());
    if (held) {
        // The holder is still running, so this run neither took nor broke its lock; it is then
        // stopped.
        QCOMPARE(owner.state(), QProcess::Running);
        owner.kill();
        owner.waitForFinished();
    }
}

KOLVI_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
