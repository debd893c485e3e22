#include "core/App.h"
#include "core/AppUtils.h"
#include "core/MiscUtils.h"
#include "core/ShellUtils.h"
#include "platform/Termination.h"
#include "platform/UnexpectedError.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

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
    void unzipFailingRemoval();
    void unzipRefusesBareZipName_data();
    void unzipRefusesBareZipName();
    void executable_data();
    void executable();
    void executableStopsAtFirstFailure();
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
    static void makeZip(const QString &zipPath, const QString &folderInside);
};

void TestShellUtils::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestShellUtils::cleanup()
{
    // Undo what the tests take away, so that the folder can be removed.
    QProcess::execute("chmod", {"-R", "u+rwx", m_dir->path()});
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

    const QString moved = path("moved " + QFileInfo(name).fileName());
    QVERIFY(ShellUtils::move(folder, moved));
    QVERIFY(QFileInfo(moved).isDir());
    QVERIFY(!QFileInfo::exists(folder));

    QVERIFY(ShellUtils::rmdir(moved));
    QVERIFY(!QFileInfo::exists(moved));
    QVERIFY(ShellUtils::rmdir(moved)); // a missing item is success
    QVERIFY(!QFileInfo::exists(path("INJECTED")));
    QVERIFY(!QFileInfo::exists(QDir::current().filePath("INJECTED")));
}

void TestShellUtils::makeZip(const QString &zipPath, const QString &folderInside)
{
    QTemporaryDir source;
    QDir(source.path()).mkpath(folderInside + "/Contents/MacOS");
    QFile file(source.filePath(folderInside + "/Contents/MacOS/tool"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("new");
    file.close();
    QProcess zip;
    zip.setWorkingDirectory(source.path());
    zip.start("zip", {"-qr", zipPath, folderInside});
    QVERIFY(zip.waitForFinished(30000));
    QCOMPARE(zip.exitCode(), 0);
}

void TestShellUtils::unzip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("earlierCopy");
    QTest::newRow("blanks, first unpack") << QStringLiteral("My Apps/Tool X.app") << false;
    QTest::newRow("blanks, earlier copy replaced") << QStringLiteral("My Apps/Tool X.app") << true;
    QTest::newRow("quote and dollar") << QStringLiteral("a\"b $(touch INJECTED)/T.app") << true;
}

void TestShellUtils::unzip()
{
    QFETCH(QString, name);
    QFETCH(bool, earlierCopy);
    const QString target = path(name);
    const QString archive = target + ".zip";
    QVERIFY(QDir().mkpath(QFileInfo(archive).absolutePath()));
    makeZip(archive, QFileInfo(target).fileName());
    if (earlierCopy) {
        QVERIFY(QDir().mkpath(target + "/stale"));
    }
    QVERIFY(ShellUtils::unzip(archive));
    QVERIFY(QFileInfo::exists(target + "/Contents/MacOS/tool"));
    QVERIFY(!QFileInfo::exists(target + "/stale"));
    QVERIFY(QFileInfo::exists(archive)); // the archive stays
    QVERIFY(!QFileInfo::exists(path("INJECTED")));
}

void TestShellUtils::unzipFailingRemoval()
{
    const QString archive = path("updates/Tool.app.zip");
    QVERIFY(QDir().mkpath(path("updates/Tool.app/keep")));
    makeZip(archive, "Tool.app");
    // An rm that refuses, first on PATH, and an unzip that would leave a trace.
    StandInTools tools;
    for (const QString &tool : {QStringLiteral("rm"), QStringLiteral("unzip")})
        tools.add(tool, "echo \"$0\" >> \"$(dirname \"$0\")/ran\"\nexit 1\n");
    const bool result = ShellUtils::unzip(archive);
    QVERIFY(!result);
    QFile ran(tools.filePath("ran"));
    QVERIFY(ran.open(QIODevice::ReadOnly));
    const QByteArray calls = ran.readAll();
    QVERIFY(calls.contains("/rm"));
    QVERIFY(!calls.contains("/unzip")); // nothing is unpacked after a failed removal
    QVERIFY(QFileInfo::exists(path("updates/Tool.app/keep")));
}

void TestShellUtils::unzipRefusesBareZipName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("lower case") << QStringLiteral(".zip");
    QTest::newRow("capitals") << QStringLiteral(".ZIP");
}

void TestShellUtils::unzipRefusesBareZipName()
{
    QFETCH(QString, name);
    QVERIFY(QDir().mkpath(path("updates/keep me")));
    QFile bare(path("updates/" + name));
    QVERIFY(bare.open(QIODevice::WriteOnly));
    bare.close();
    QVERIFY(!ShellUtils::unzip(path("updates/" + name)));
    QVERIFY(QFileInfo::exists(path("updates/keep me")));
    QVERIFY(QFileInfo::exists(path("updates/" + name)));
}

void TestShellUtils::executable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withMacOS");
    QTest::addColumn<bool>("treated");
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

void TestShellUtils::executableStopsAtFirstFailure()
{
    const QString macos = path("Tool.app/Contents/MacOS");
    QVERIFY(QDir().mkpath(macos));
    for (const QString &entry : {"a", "b", "c"}) {
        QFile file(macos + "/" + entry);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A chmod that records its arguments and fails on its second call. Its
    // arguments must be exactly "+x" and the path, as the macOS tool takes them.
    StandInTools tools;
    tools.add("chmod", "log=\"$(dirname \"$0\")/calls\"\n"
                       "printf '%s|' \"$@\" >> \"$log\"; echo >> \"$log\"\n"
                       "[ \"$(wc -l < \"$log\")\" -eq 2 ] && exit 1\n"
                       "exit 0\n");
    const bool result = ShellUtils::executable(path("Tool.app"));
    QVERIFY(!result);
    QFile calls(tools.filePath("calls"));
    QVERIFY(calls.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(calls.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2); // the third entry is not treated
    for (const QString &line : lines) {
        const QStringList arguments = line.split('|', Qt::SkipEmptyParts);
        QCOMPARE(arguments.size(), 2);
        QCOMPARE(arguments.first(), QStringLiteral("+x"));
        QVERIFY(arguments.last().startsWith(macos + "/"));
    }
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
    tools.setStatus("ping", status);
    tools.setStatus("open", status);
    QCOMPARE(ShellUtils::ping(), status == 0);
    QCOMPARE(tools.calls("ping"), (QList<QStringList>{{"-c", "1", "a.root-servers.net"}}));
    const QString bundle = path("a\"b $(touch INJECTED)/My Tool.app");
    ShellUtils::runApplication(bundle); // its result is nobody's business
    QCOMPARE(tools.calls("open"), QList<QStringList>{{bundle}});
}

void TestShellUtils::createFilePath_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("folder");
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
    Termination::clearRecordedEnd();
    worker->start();
    QVERIFY(worker->wait(30000));
    QVERIFY(!reachedAfter); // the worker stops where it handed over
    // The main thread shows the message and ends the program.
    QTRY_COMPARE(dialogs.messages, QStringList{"Impossibile creare il percorso: " + path("Tool/lib")});
    QTRY_COMPARE(Termination::recordedEnd(), std::optional<int>(0));
}

void TestShellUtils::updatesPath()
{
    InstallFolder install;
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
    QVERIFY(!AppUtils::getMainProgramFile());
    install.makeMainProgram("Tool");
    QCOMPARE(AppUtils::getMainProgramFile()->filePath(), install.filePath("Tool.app"));
    QCOMPARE(AppUtils::getAppPath(), install.path());
}

KOLVI_TEST_MAIN(TestShellUtils)
#include "tst_shellutils.moc"
