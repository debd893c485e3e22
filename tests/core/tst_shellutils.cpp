/*
 * Runs ShellUtils, MiscUtils and AppUtils on a fresh QTemporaryDir that init makes and cleanup
 * removes for each test. Many path rows hold blanks, quotes, $( ) or backticks that would run
 * touch INJECTED if a shell read them, and the tests then check that no INJECTED file appeared,
 * which shows each path reached its tool as one argument. StandInTools adds shell scripts under a
 * tool's name for runs that must hang or be stopped, while FakeTools sets a tool's exit status and
 * records the arguments of each call.
 */
#include "core/App.h"
#include "core/AppUtils.h"
#include "core/MiscUtils.h"
#include "core/ShellUtils.h"
#include "platform/run/CommandRunner.h"
#include "platform/run/Termination.h"
#include "platform/run/UnexpectedError.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

using namespace TestSupport;

// The commands at the system boundary, run for real (mkdir, rm, unzip, chmod,
// mv) or faked (ping, open), with paths that a shell would misread.
class TestShellUtils : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void mkdirRmdirMove_data();
    void mkdirRmdirMove();
    void unzip_data();
    void unzip();
    void unzipStopped();
    void toolPastItsTimeLimitFails_data();
    void toolPastItsTimeLimitFails();
    void executable_data();
    void executable();
    void executableFollowsNoLink();
    void pingAndOpen_data();
    void pingAndOpen();
    void createFilePath_data();
    void createFilePath();
    void createFilePathFailure();
    void createFilePathFromWorker();
    void updatesPath();
    void mainProgramFile();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    static void addPathRows();
    [[nodiscard]] static bool makeZip(const QString &zipPath, const QString &folderInside);
};

void TestShellUtils::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestShellUtils::cleanup()
{
    // Undo what the tests take away, so that the folder can be removed.
    QProcess::execute("chmod", {"-R", "u+rwx", m_dir->path()});
    // Resetting the pointer deletes the QTemporaryDir, which removes the folder and all it holds.
    m_dir.reset();
}

void TestShellUtils::addPathRows()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("blanks") << QStringLiteral("My Folder/with blanks");
    QTest::newRow("quote, dollar and command substitution") << QStringLiteral("a\"b $(touch INJECTED) `touch INJECTED` \\x");
}

void TestShellUtils::mkdirRmdirMove_data()
{
    addPathRows();
}

void TestShellUtils::mkdirRmdirMove()
{
    QFETCH(QString, name);
    const QString folder = path(name);
    QVERIFY(ShellUtils::mkdir(folder));
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(ShellUtils::mkdir(folder)); // an existing folder is success

    // The target is named after the last path component, e.g. "moved with blanks" for the first
    // row, so there the move also changes the parent folder.
    const QString moved = path("moved " + QFileInfo(name).fileName());
    QVERIFY(ShellUtils::move(folder, moved));
    QVERIFY(QFileInfo(moved).isDir());
    QVERIFY(!QFileInfo::exists(folder));

    QVERIFY(ShellUtils::rmdir(moved));
    QVERIFY(!QFileInfo::exists(moved));
    QVERIFY(ShellUtils::rmdir(moved)); // a missing item is success
    QVERIFY(!QFileInfo::exists(path("INJECTED")));
    // The current folder is checked too, because a shell would run the touch in its working
    // directory.
    QVERIFY(!QFileInfo::exists(QDir::current().filePath("INJECTED")));
}

bool TestShellUtils::makeZip(const QString &zipPath, const QString &folderInside)
{
    // Builds folderInside/Contents/MacOS/tool, holding three bytes, in a temporary folder, then
    // has runZip archive folderInside recursively and quietly.
    QTemporaryDir source;
    QDir(source.path()).mkpath(folderInside + "/Contents/MacOS");
    QFile file(source.filePath(folderInside + "/Contents/MacOS/tool"));
    // A short write also fails, since exactly 3 bytes must be written.
    if (!file.open(QIODevice::WriteOnly) || file.write("new") != 3) {
        qWarning("cannot write %s: %s", qPrintable(file.fileName()), qPrintable(file.errorString()));
        return false;
    }
    file.close();
    return TestSupport::runZip(source.path(), {"-qr", zipPath, folderInside});
}

void TestShellUtils::unzip_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("blanks") << QStringLiteral("My Apps/Tool X.app");
    QTest::newRow("quote and dollar") << QStringLiteral("a\"b $(touch INJECTED)/T.app");
}

void TestShellUtils::unzip()
{
    QFETCH(QString, name);
    const QString archive = path(name) + ".zip";
    // The receiving folder has $(touch INJECTED) in its own name, so both unzip arguments are
    // tested.
    const QString receiving = path(QFileInfo(name).path() + "/staging $(touch INJECTED)");
    QVERIFY(QDir().mkpath(receiving));
    QVERIFY(makeZip(archive, QFileInfo(name).fileName()));
    QVERIFY(ShellUtils::unzip(archive, receiving));
    // The bundle is unpacked inside the receiving folder under the name it has in the archive.
    QVERIFY(QFileInfo::exists(receiving + "/" + QFileInfo(name).fileName() + "/Contents/MacOS/tool"));
    QVERIFY(QFileInfo::exists(archive)); // the archive stays
    QVERIFY(!QFileInfo::exists(path(name))); // nothing beside it
    QVERIFY(!QFileInfo::exists(path("INJECTED")));
}

void TestShellUtils::unzipStopped()
{
    // An unpacker that would take a minute; asked to stop, it is ended at once.
    StandInTools tools;
    // The script writes started, sleeps 60 seconds and only then writes finished, so a missing
    // finished shows the run was ended during the sleep.
    tools.add("unzip", ": > \"$(dirname \"$0\")/started\"\nsleep 60\n: > \"$(dirname \"$0\")/finished\"\n");
    int asked = 0;
    // The callback is polled while the tool runs and returns true once started exists, which asks
    // unzip to stop.
    const bool result = ShellUtils::unzip(path("a.zip"), path("staging"), [&] {
        ++asked;
        return QFileInfo::exists(tools.filePath("started"));
    });
    QVERIFY(!result);
    // asked above 0 shows the callback was actually polled during the run.
    QVERIFY(asked > 0);
    QVERIFY(!QFileInfo::exists(tools.filePath("finished")));
}

void TestShellUtils::toolPastItsTimeLimitFails_data()
{
    QTest::addColumn<bool>("onMainThread");
    QTest::newRow("main thread") << true;
    QTest::newRow("worker thread") << false;
}

void TestShellUtils::toolPastItsTimeLimitFails()
{
    QFETCH(bool, onMainThread);
    // A tool that hangs, with a helper of its own that would outlive it.
    StandInTools tools;
    // The script starts sleep 60 in the background, stores its process id in helper and waits for
    // it; finished is written only if that wait ends normally.
    tools.add("hung", "sleep 60 &\necho $! > \"$(dirname \"$0\")/helper\"\nwait\n: > \"$(dirname \"$0\")/finished\"\n");
    CommandResult result;
    // The limit of one second ends the hang by time, not by a stop request.
    const auto run = [&] { result = CommandRunner::run(tools.filePath("hung"), {}, std::chrono::seconds(1)); };
    if (onMainThread) {
        // The run takes no further step while its tool runs.
        bool stepped = false;
        // The zero-delay timer is queued before run; if it had fired by the time run returns, run
        // would have turned the event loop while the tool ran.
        QTimer::singleShot(0, this, ErrorGuard::slot([&] { stepped = true; }));
        run();
        QVERIFY(!stepped);
        QVERIFY(QTest::qWaitFor([&] { return stepped; }, 5000));
    } else {
        // On a worker thread run blocks only that thread; wait allows it 30 seconds.
        std::unique_ptr<QThread> worker(QThread::create(run));
        worker->start();
        QVERIFY(worker->wait(30000));
    }
    QVERIFY(result.started);
    QVERIFY(result.timedOut);
    // timedOut is set and stopped is not, so the result tells a time limit apart from a stop
    // request.
    QVERIFY(!result.stopped);
    QVERIFY(!result.succeeded());
    QVERIFY(!QFileInfo::exists(tools.filePath("finished")));
    // Ended with everything it started.
    QFile helper(tools.filePath("helper"));
    QVERIFY(helper.open(QIODevice::ReadOnly));
    // The process id stored by the script names the helper's entry under /proc.
    const QString helperStat = QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(helper.readAll().trimmed()));
    const auto helperGone = [&] {
        // A process that nobody has reaped yet shows as a zombie ("Z").
        QFile stat(helperStat);
        // In the stat line the state follows the name's closing parenthesis; a stat file that
        // cannot be opened also counts as gone.
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    };
    QVERIFY(QTest::qWaitFor(helperGone, 5000));
}

void TestShellUtils::executable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withMacOS");
    QTest::addColumn<bool>("treated");
    // Only a name ending in .app, in any letter case, that has Contents/MacOS gets its entries
    // made executable; executable returns true in every row, even where it changes nothing.
    QTest::newRow("bundle with blanks") << QStringLiteral("My Tool.app") << true << true;
    QTest::newRow("capital .APP") << QStringLiteral("Tool.APP") << true << true;
    QTest::newRow("quote and dollar") << QStringLiteral("a\"$(touch INJECTED).app") << true << true;
    QTest::newRow("not a bundle") << QStringLiteral("Tool.zip") << true << false;
    QTest::newRow("bundle without Contents/MacOS") << QStringLiteral("Empty.app") << false << false;
}

void TestShellUtils::executable()
{
    QFETCH(QString, name);
    QFETCH(bool, withMacOS);
    QFETCH(bool, treated);
    const QString macos = path(name + "/Contents/MacOS");
    QVERIFY(QDir().mkpath(withMacOS ? macos : path(name)));
    // The entries include a hidden file, and helper dir is a plain file despite its name; all
    // three must end up alike.
    QStringList entries{"tool", ".hidden", "helper dir"};
    if (withMacOS) {
        for (const QString &entry : entries) {
            QFile file(macos + "/" + entry);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
    QVERIFY(ShellUtils::executable(path(name)));
    if (withMacOS) {
        for (const QString &entry : entries)
            QCOMPARE(QFileInfo(macos + "/" + entry).isExecutable(), treated);
    }
    QVERIFY(!QFileInfo::exists(path("INJECTED")));
}

void TestShellUtils::executableFollowsNoLink()
{
    // What a link in the bundle leads to is not the bundle's to change, and
    // no process runs per entry: the chmod first on PATH would fail.
    const QString macos = path("Tool.app/Contents/MacOS");
    QVERIFY(QDir().mkpath(macos));
    QVERIFY(QDir().mkpath(path("outside/Contents/MacOS")));
    for (const QString &file : {path("outside/Contents/MacOS/program"), macos + "/tool"}) {
        QFile created(file);
        QVERIFY(created.open(QIODevice::WriteOnly));
    }
    // link leads from the bundle to a file outside it, and Linked.app is a link to a folder laid
    // out like a bundle; neither target may become executable.
    QVERIFY(QFile::link(path("outside/Contents/MacOS/program"), macos + "/link"));
    QVERIFY(QFile::link(path("outside"), path("Linked.app")));
    StandInTools tools;
    tools.add("chmod", "exit 1\n");

    QVERIFY(ShellUtils::executable(path("Tool.app")));
    QVERIFY(QFileInfo(macos + "/tool").isExecutable());
    // A bundle path that is itself a link still gives true, while the program inside its target
    // stays unchanged.
    QVERIFY(ShellUtils::executable(path("Linked.app")));
    QVERIFY(!QFileInfo(path("outside/Contents/MacOS/program")).isExecutable());
}

void TestShellUtils::pingAndOpen_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("connected") << 0;
    QTest::newRow("unreachable") << 2;
}

void TestShellUtils::pingAndOpen()
{
    QFETCH(int, status);
    FakeTools tools;
    // Both tools exit with the row's status: 0 makes ping report a connection, 2 makes it report
    // none.
    tools.setStatus("ping", status);
    tools.setStatus("open", status);
    QCOMPARE(ShellUtils::ping(), status == 0);
    // ping makes one call, with a single probe to one fixed host.
    QCOMPARE(tools.calls("ping"), (QList<QStringList>{{"-c", "1", "a.root-servers.net"}}));
    const QString bundle = path("a\"b $(touch INJECTED)/My Tool.app");
    ShellUtils::runApplication(bundle); // its result is nobody's business
    // open receives the bundle path as its only argument, character for character.
    QCOMPARE(tools.calls("open"), QList<QStringList>{{bundle}});
}

void TestShellUtils::createFilePath_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("folder");
    // CreateFilePath makes the folder part of the path: the nested row needs every missing level
    // made, and with a trailing slash the folder is everything before that slash.
    QTest::newRow("nested") << "Tool/_updates/lib/sub/a.jar" << "Tool/_updates/lib/sub";
    QTest::newRow("trailing slash") << "Tool/_updates/lib/" << "Tool/_updates/lib";
    QTest::newRow("blanks and quote") << "My \"Tool\"/lib $(x)/a.jar" << "My \"Tool\"/lib $(x)";
}

void TestShellUtils::createFilePath()
{
    QFETCH(QString, file);
    QFETCH(QString, folder);
    MiscUtils::CreateFilePath(path(file));
    QVERIFY(QFileInfo(path(folder)).isDir());
}

void TestShellUtils::createFilePathFailure()
{
    QFile blocker(path("Tool"));
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where a folder must go
    blocker.close();
    DialogRecorder dialogs;
    // A file named Tool blocks the folders; the message names the folder that could not be made,
    // not the file, and the program ends with status 0.
    QCOMPARE(endOf([&] { MiscUtils::CreateFilePath(path("Tool/_updates/lib/sub/a.jar")); }), 0);
    QCOMPARE(dialogs.messages, QStringList{"Impossibile creare il percorso: " + path("Tool/_updates/lib/sub")});
}

void TestShellUtils::createFilePathFromWorker()
{
    QFile blocker(path("Tool"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    DialogRecorder dialogs;
    bool reachedAfter = false;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        ErrorGuard::run([&] {
            MiscUtils::CreateFilePath(path("Tool/lib/a.jar"));
            reachedAfter = true;
        });
    }));
    // Clears any end recorded earlier, so the check below can only see the end caused by this
    // worker.
    Termination::clearRecordedEnd();
    worker->start();
    QVERIFY(worker->wait(30000));
    QVERIFY(!reachedAfter); // the worker stops where it handed over
    // The main thread shows the message and ends the program.
    QTRY_COMPARE(dialogs.messages, QStringList{"Impossibile creare il percorso: " + path("Tool/lib")});
    // QTRY_COMPARE keeps the event loop running until the main thread has shown the message and
    // recorded the end.
    QTRY_COMPARE(Termination::recordedEnd(), std::optional<int>(0));
}

void TestShellUtils::updatesPath()
{
    InstallFolder install;
    // getUpdatesPath creates _updates inside the install folder and returns it.
    const QFileInfo updates = AppUtils::getUpdatesPath();
    QCOMPARE(updates.filePath(), install.filePath("_updates"));
    QVERIFY(updates.isDir());

    InstallFolder blocked;
    blocked.writeFile("_updates", "a file");
    DialogRecorder dialogs;
    QCOMPARE(AppUtils::getUpdatesPath().filePath(), blocked.filePath("_updates")); // it exists: returned as it is
}

void TestShellUtils::mainProgramFile()
{
    InstallFolder install;
    install.writeStartXml("Tool");
    install.loadConfig();
    // start.xml names Tool, but before Tool.app exists no main program file is found; once it
    // does, the file is Tool.app in the folder that getAppPath reports.
    QVERIFY(!AppUtils::getMainProgramFile());
    install.makeMainProgram("Tool");
    QCOMPARE(AppUtils::getMainProgramFile()->filePath(), install.filePath("Tool.app"));
    QCOMPARE(AppUtils::getAppPath(), install.path());
}

KOLVI_TEST_MAIN(TestShellUtils)
#include "tst_shellutils.moc"
