#include "UpdateRuns.h"

#include "core/App.h"
#include "platform/fs/Volume.h"
#include "updater/StagedArchive.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <pwd.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using namespace UpdateRuns;

namespace {

bool shell(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

} // namespace

// Whole update runs of the built launcher where the install is shared, the
// release changes under it, an archive is refused or the disk fails it, the
// list names a file in another spelling or inside an archive's item, or modes
// and owners are not what an install by the test's own user would give.
class TestInstallSafety : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void secondLauncherEndsAtOnce();
    void withdrawnDownloadNeverInstalled();
    void refusedArchiveThenTwoStarts();
    void pathsInAnotherSpelling();
    void plainFileInsideAnArchivesItem();
    void diskFailureTriedAgain_data();
    void diskFailureTriedAgain();
    void readOnlyFoldersByOrdinaryUser();
    void installedModesAreSane();
    void ordinaryUserStarts_data();
    void ordinaryUserStarts();
    void recoveryThatCannotMoveBackKeepsItsRecord();

private:
    // Skips the test where the launcher cannot be run as an ordinary user.
    bool canRunAsNobody() const;
    // An install of the test's own user that `nobody` may read but not
    // write, but for the updates folder when `updatesGiven`.
    void layOpenForReading(const LauncherRun &run, bool updatesGiven) const;

    // A stored user, the main program and build B1 installed.
    void prepare(const LauncherRun &run) const;

    std::unique_ptr<XvfbDisplay> m_x;
    std::unique_ptr<Release> m_release;
};

namespace {

mode_t modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

QString octal(mode_t mode)
{
    return QString::number(mode & 07777, 8);
}

// As root the launcher would write a read-only folder anyway: it runs as
// the user nobody instead, through setpriv.
bool runsAsRoot()
{
    return ::geteuid() == 0;
}

bool canRunAsNobody()
{
    return !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty() && ::getpwnam("nobody");
}

// Writes `bytes` of zeros into a new file at `path`: on a small volume,
// room taken for real.
bool fill(const QString &path, qint64 bytes)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(64 * 1024, '\0');
    // Bounded by the bytes asked for.
    for (qint64 written = 0; written < bytes; written += block.size()) {
        const QByteArray part = block.left(qMin<qint64>(block.size(), bytes - written));
        if (filler.write(part) != part.size())
            return false;
    }
    return filler.flush();
}

// What fails the install on the disk in a first run, mended before the next.
enum class DiskFault {
    // Less room than the archive declares, beside the reserve.
    TooLittleRoom,
    // The folder of the installed item, which an ordinary user cannot write:
    // the swap's moves fail.
    FolderNotWritable,
};

} // namespace

Q_DECLARE_METATYPE(DiskFault)

void TestInstallSafety::initTestCase()
{
    m_x = std::make_unique<XvfbDisplay>();
    if (!m_x->isRunning())
        QFAIL("Xvfb could not be started: the update question cannot be answered");
}

void TestInstallSafety::init()
{
    m_release = std::make_unique<Release>();
    QVERIFY(m_release->isListening());
}

void TestInstallSafety::prepare(const LauncherRun &run) const
{
    m_release->prepare(run);
    run.writeFile(QStringLiteral("Kolvi.app/Contents/MacOS/Kolvi"), "kolvi");
    run.writeFile(QStringLiteral("_updates/build.txt"), "B1");
}

void TestInstallSafety::secondLauncherEndsAtOnce()
{
    const QByteArray list = remoteList("B2", m_release->serve("files/mac/lib/a.jar", "new a"));
    m_release->publish(list);
    LauncherRun first;
    prepare(first);
    first.start(m_x->display());
    // The first one holds the install while it asks.
    QVERIFY2(!m_x->waitForWindow(XvfbDisplay::messageBox(), 30000).isEmpty(), qPrintable(first.debugLog()));
    const Tree before = snapshot(first.path());

    LauncherRun second(first.folder());
    second.start();
    QVERIFY(second.endsWith(0, nullptr, 15000));
    QCOMPARE(snapshot(first.path()), before);
    QVERIFY(second.toolCalls(QStringLiteral("open")).isEmpty());
    QCOMPARE(m_release->service().requests().size(), 1);

    // The first one goes on undisturbed.
    QVERIFY(m_x->typeInto(XvfbDisplay::messageBox(), {QStringLiteral("Return")}));
    QVERIFY(first.endsWith(0, m_x.get()));
    QCOMPARE(first.readFile(QStringLiteral("lib/a.jar")), QByteArray("new a"));
    QCOMPARE(first.readFile(QStringLiteral("_updates/build.txt")), QByteArray("B2"));
}

void TestInstallSafety::withdrawnDownloadNeverInstalled()
{
    // B2 named lib/a.jar and lib/withdrawn.jar; a run fetched both and was
    // killed before it installed them. B3 still lists a.jar, not the other.
    const QByteArray list = remoteList("B3", m_release->serve("files/mac/lib/a.jar", "new a"));
    m_release->publish(list);
    LauncherRun run;
    prepare(run);
    run.writeFile(QStringLiteral("_updates/lib/a.jar"), "new a");
    run.writeFile(QStringLiteral("_updates/lib/withdrawn.jar"), "withdrawn");
    QVERIFY(runAnswering(run, *m_x));

    QCOMPARE(run.readFile(QStringLiteral("lib/a.jar")), QByteArray("new a"));
    QVERIFY(!QFileInfo::exists(run.filePath(QStringLiteral("lib/withdrawn.jar"))));
    QVERIFY(!QFileInfo::exists(run.filePath(QStringLiteral("_updates/lib/withdrawn.jar"))));
    // The waiting download was installed as it was: not fetched again.
    QCOMPARE(m_release->fetches("files/mac/lib/a.jar"), 0);
    QCOMPARE(run.readFile(QStringLiteral("_updates/build.txt")), QByteArray("B3"));
}

void TestInstallSafety::refusedArchiveThenTwoStarts()
{
    // A link in the bundle that leads out of it: the archive is refused.
    const QByteArray archive = ZipWriter()
                                   .folder("Helper.app/Contents/")
                                   .link("Helper.app/Contents/escape", "../../../../../etc")
                                   .bytes();
    m_release->publish(remoteList("B2", m_release->serve("files/mac/Helper.app.zip", archive)));
    LauncherRun first;
    prepare(first);
    // The question, then the processing-error message; the run ends there.
    QVERIFY(runAnswering(first, *m_x, 2));
    QVERIFY(first.toolCalls(QStringLiteral("open")).isEmpty());

    for (int start = 1; start <= 2; ++start) {
        LauncherRun next(first.folder());
        // The question only: a second message would never be answered.
        QVERIFY2(runAnswering(next, *m_x, 1, 20000), qPrintable(QStringLiteral("start %1").arg(start)));
        QCOMPARE(next.toolCalls(QStringLiteral("open")), QList<QStringList>{{next.filePath(QStringLiteral("Kolvi.app"))}});
    }
    QCOMPARE(m_release->fetches("files/mac/Helper.app.zip"), 1);
    QVERIFY(!QFileInfo::exists(first.filePath(QStringLiteral("Helper.app"))));
    QCOMPARE(first.readFile(QStringLiteral("_updates/build.txt")), QByteArray("B1"));
    QVERIFY(!QFileInfo::exists(first.filePath(QStringLiteral("_updates/local.xml"))));
}

void TestInstallSafety::pathsInAnotherSpelling()
{
    const QByteArray entries = m_release->serve("files/mac/lib/./d.jar", "d bytes")
                               + m_release->serve("files/mac/lib//e.jar", "e bytes");
    m_release->publish(remoteList("B2", entries));
    LauncherRun first;
    prepare(first);
    QVERIFY(runAnswering(first, *m_x));
    QCOMPARE(first.readFile(QStringLiteral("lib/d.jar")), QByteArray("d bytes"));
    QCOMPARE(first.readFile(QStringLiteral("lib/e.jar")), QByteArray("e bytes"));
    QCOMPARE(first.readFile(QStringLiteral("_updates/build.txt")), QByteArray("B2"));

    // The same files in the next build: found in place, nothing fetched (nor
    // recorded, as ever when nothing differs).
    m_release->publish(remoteList("B3", entries));
    LauncherRun second(first.folder());
    QVERIFY(runAnswering(second, *m_x));
    QCOMPARE(m_release->fetches("files/mac/lib/./d.jar"), 1);
    QCOMPARE(m_release->fetches("files/mac/lib//e.jar"), 1);
}

void TestInstallSafety::plainFileInsideAnArchivesItem()
{
    // The list names a file of its own inside the archive's item, with other
    // bytes than the archive holds there: the list's bytes are the ones
    // installed.
    const QByteArray tool = "Helper.app/Contents/MacOS/tool";
    const auto archiveOf = [&](const QByteArray &resource) {
        return zipOf({{QString::fromLatin1(tool), "archive's tool"}, {"Helper.app/Contents/Resources/r", resource}});
    };
    const QByteArray plainEntry = m_release->serve("files/mac/" + tool, "listed tool");
    const QByteArray firstArchive = m_release->serve("files/mac/Helper.app.zip", archiveOf("r 1"));
    m_release->publish(remoteList("B2", plainEntry + firstArchive));
    LauncherRun first;
    prepare(first);
    QVERIFY(runAnswering(first, *m_x));
    QCOMPARE(first.readFile(QString::fromLatin1(tool)), QByteArray("listed tool"));
    QCOMPARE(first.readFile(QStringLiteral("Helper.app/Contents/Resources/r")), QByteArray("r 1"));
    QCOMPARE(first.readFile(QStringLiteral("_updates/build.txt")), QByteArray("B2"));

    // Recorded true: the next build with the same files finds nothing to
    // fetch.
    m_release->publish(remoteList("B3", plainEntry + firstArchive));
    LauncherRun second(first.folder());
    QVERIFY(runAnswering(second, *m_x));
    QCOMPARE(m_release->fetches("files/mac/" + tool), 1);
    QCOMPARE(m_release->fetches("files/mac/Helper.app.zip"), 1);

    // A new archive beside the same file: the swap replaces the item, and
    // the file is installed again after it.
    m_release->publish(remoteList("B4", plainEntry + m_release->serve("files/mac/Helper.app.zip", archiveOf("r 2"))));
    LauncherRun third(first.folder());
    QVERIFY(runAnswering(third, *m_x));
    QCOMPARE(third.readFile(QString::fromLatin1(tool)), QByteArray("listed tool"));
    QCOMPARE(third.readFile(QStringLiteral("Helper.app/Contents/Resources/r")), QByteArray("r 2"));
    QCOMPARE(third.readFile(QStringLiteral("_updates/build.txt")), QByteArray("B4"));
}

void TestInstallSafety::diskFailureTriedAgain_data()
{
    QTest::addColumn<DiskFault>("fault");
    QTest::newRow("too little room for what the archive declares") << DiskFault::TooLittleRoom;
    QTest::newRow("a folder the user cannot write, in the swap's way") << DiskFault::FolderNotWritable;
}

void TestInstallSafety::diskFailureTriedAgain()
{
    QFETCH(DiskFault, fault);
    constexpr qint64 kMiB = 1024 * 1024;
    constexpr qint64 kDeclared = 2 * kMiB;
    const QByteArray archive = ZipWriter()
                                   .folder("Helper.app/")
                                   .folder("Helper.app/Contents/")
                                   .file("Helper.app/Contents/data", QByteArray(kDeclared, 'h'))
                                   .bytes();
    m_release->publish(remoteList("B2", m_release->serve("files/mac/Plugins/Helper.app.zip", archive)));

    InstallLayout layout;
    std::optional<SmallVolume> volume;
    if (fault == DiskFault::TooLittleRoom) {
        // The install on a volume of its own: the launcher, and the room an
        // unpacking needs beside the reserve, with a few MiB to spare.
        const qint64 launcher = QFileInfo(QStringLiteral(KOLVI_LAUNCHER_BINARY)).size();
        volume.emplace(layout.path(),
                       launcher + Volume::kReserveBytes + StagedArchive::kRoomBeyondDeclared + 16 * kMiB);
        KOLVI_REQUIRE_SMALL_VOLUME(*volume);
        QVERIFY(QDir().mkpath(layout.executableDir()));
    } else if (runsAsRoot() && !canRunAsNobody()) {
        QSKIP("Running as root without setpriv or a user nobody: the launcher cannot run as an ordinary user");
    }
    const auto launcherRun = [&] {
        auto run = std::make_unique<LauncherRun>(layout);
        if (fault == DiskFault::FolderNotWritable && runsAsRoot())
            run->runAs(QStringLiteral("nobody"), QStringLiteral("nogroup"));
        return run;
    };
    const std::unique_ptr<LauncherRun> first = launcherRun();
    prepare(*first);
    first->writeFile(QStringLiteral("Plugins/Helper.app/Contents/data"), "helper 1");
    const QString plugins = first->filePath(QStringLiteral("Plugins"));
    const QString filler = first->filePath(QStringLiteral("filler"));
    if (fault == DiskFault::TooLittleRoom) {
        // Left once the archive is fetched: a MiB less than it declares.
        const qint64 free = Volume::freeBytes(first->path());
        QVERIFY(fill(filler, free - archive.size() - Volume::kReserveBytes - StagedArchive::kRoomBeyondDeclared
                                 - kDeclared + kMiB));
    } else {
        QVERIFY(QFile::setPermissions(plugins, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                   | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }

    // The question, then the processing-error message; the run ends there.
    QVERIFY(runAnswering(*first, *m_x, 2));
    QVERIFY2(first->debugLog().contains(QStringLiteral("Left for the next run, the disk failed it")),
             qPrintable(first->debugLog()));
    QVERIFY(first->toolCalls(QStringLiteral("open")).isEmpty());
    QCOMPARE(first->readFile(QStringLiteral("Plugins/Helper.app/Contents/data")), QByteArray("helper 1"));
    QCOMPARE(first->readFile(QStringLiteral("_updates/build.txt")), QByteArray("B1"));
    QVERIFY(QFileInfo::exists(first->filePath(QStringLiteral("_updates/Plugins/Helper.app.zip"))));
    QVERIFY(!QFileInfo::exists(first->filePath(QStringLiteral("_updates/.kolvistart-refused"))));

    if (fault == DiskFault::TooLittleRoom)
        QVERIFY(QFile::remove(filler));
    else
        QVERIFY(QFile::setPermissions(plugins, QFile::permissions(plugins) | QFile::WriteOwner));
    // The waiting archive is installed, not fetched again, and the build
    // recorded.
    const std::unique_ptr<LauncherRun> next = launcherRun();
    QVERIFY(runAnswering(*next, *m_x, 1));
    QCOMPARE(next->toolCalls(QStringLiteral("open")),
             QList<QStringList>{{next->filePath(QStringLiteral("Kolvi.app"))}});
    QCOMPARE(next->readFile(QStringLiteral("Plugins/Helper.app/Contents/data")), QByteArray(kDeclared, 'h'));
    QCOMPARE(next->readFile(QStringLiteral("_updates/build.txt")), QByteArray("B2"));
    QCOMPARE(m_release->fetches("files/mac/Plugins/Helper.app.zip"), 1);
}

void TestInstallSafety::readOnlyFoldersByOrdinaryUser()
{
    // As root the launcher would remove a read-only folder's entries anyway.
    const bool asRoot = runsAsRoot();
    const passwd *nobody = ::getpwnam("nobody");
    if (asRoot && !canRunAsNobody())
        QSKIP("Running as root without setpriv or a user nobody: the launcher cannot run as an ordinary user");

    LauncherRun install;
    prepare(install);
    install.writeFile(QStringLiteral("Helper.app/Contents/Resources/data"), "helper 1");
    // As a launcher that kept an archive's modes left it.
    QVERIFY(QFile::setPermissions(install.filePath(QStringLiteral("Helper.app/Contents/Resources")),
                                  QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                      | QFile::ReadOther | QFile::ExeOther));
    for (const QByteArray build : {"B2", "B3"}) {
        const QByteArray archive = ZipWriter()
                                       .folder("Helper.app/", 0555)
                                       .folder("Helper.app/Contents/", 0555)
                                       .folder("Helper.app/Contents/Resources/", 0555)
                                       .file("Helper.app/Contents/Resources/data", "helper " + build, 0444)
                                       // Not even its owner may enter it, as packed.
                                       .folder("Helper.app/Contents/Sealed/", 0)
                                       .file("Helper.app/Contents/Sealed/inside", "sealed", 0444)
                                       .bytes();
        m_release->publish(remoteList(build, m_release->serve("files/mac/Helper.app.zip", archive)));
        LauncherRun run(install.folder());
        if (asRoot)
            run.runAs(QStringLiteral("nobody"), QStringLiteral("nogroup"));
        QVERIFY2(runAnswering(run, *m_x), build.constData());
        QCOMPARE(run.readFile(QStringLiteral("_updates/build.txt")), build);
        QCOMPARE(run.readFile(QStringLiteral("Helper.app/Contents/Resources/data")), "helper " + build);
        QCOMPARE(run.readFile(QStringLiteral("Helper.app/Contents/Sealed/inside")), QByteArray("sealed"));
        QVERIFY(!QFileInfo::exists(run.filePath(QStringLiteral("Helper.app.bkp"))));
        QVERIFY(!QFileInfo::exists(run.filePath(QStringLiteral("_updates/Helper.app.zip"))));
        if (asRoot)
            QCOMPARE(QFileInfo(run.filePath(QStringLiteral("Helper.app"))).ownerId(), nobody->pw_uid);
    }
}

void TestInstallSafety::installedModesAreSane()
{
    const QByteArray archive = ZipWriter()
                                   .folder("Helper.app/", 0777)
                                   .folder("Helper.app/Contents/")
                                   .folder("Helper.app/Contents/MacOS/")
                                   .file("Helper.app/Contents/MacOS/Helper", "#!/bin/sh\n", 04777)
                                   .folder("Helper.app/Contents/Resources/")
                                   .file("Helper.app/Contents/Resources/shared", "shared", 0666)
                                   .file("Helper.app/Contents/Resources/secret", "secret", 0400)
                                   .file("Helper.app/Contents/Resources/tool", "tool", 02750)
                                   .folder("Helper.app/Contents/Resources/locked/", 0500)
                                   .file("Helper.app/Contents/Resources/locked/inside", "inside", 0444)
                                   .bytes();
    m_release->publish(remoteList("B2", m_release->serve("files/mac/Helper.app.zip", archive)
                                            + m_release->serve("files/mac/lib/a.jar", "new a")));
    LauncherRun run;
    prepare(run);
    // A download is created as the launcher's mask allows: here, writable by
    // anyone.
    const mode_t mask = ::umask(0);
    run.start(m_x->display());
    ::umask(mask);
    QVERIFY(m_x->typeInto(XvfbDisplay::messageBox(), {QStringLiteral("Return")}));
    QVERIFY(run.endsWith(0, m_x.get()));
    QCOMPARE(run.readFile(QStringLiteral("_updates/build.txt")), QByteArray("B2"));

    const QStringList executables{"Helper.app/Contents/MacOS/Helper", "Helper.app/Contents/Resources/tool"};
    QStringList installed{QStringLiteral("Helper.app"), QStringLiteral("lib/a.jar")};
    QDirIterator it(run.filePath(QStringLiteral("Helper.app")), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        installed << QDir(run.path()).relativeFilePath(it.next());
    QCOMPARE(installed.size(), 11);
    for (const QString &relative : std::as_const(installed)) {
        const mode_t mode = modeOf(run.filePath(relative));
        const mode_t owner = S_ISDIR(mode) ? S_IRWXU : S_IRUSR | S_IWUSR;
        const QString what = relative + QStringLiteral(" has mode ") + octal(mode);
        QVERIFY2((mode & (S_IWGRP | S_IWOTH)) == 0, qPrintable(what));
        QVERIFY2((mode & (S_ISUID | S_ISGID)) == 0, qPrintable(what));
        QVERIFY2((mode & owner) == owner, qPrintable(what));
        if (executables.contains(relative))
            QVERIFY2(mode & S_IXUSR, qPrintable(what));
    }
}


bool TestInstallSafety::canRunAsNobody() const
{
    return ::geteuid() == 0 && ::getpwnam("nobody") && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
}

void TestInstallSafety::layOpenForReading(const LauncherRun &run, bool updatesGiven) const
{
    QVERIFY(shell(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX,go-w"), run.path()}));
    if (updatesGiven)
        QVERIFY(shell(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"),
                                                run.filePath(QStringLiteral("_updates"))}));
}

void TestInstallSafety::ordinaryUserStarts_data()
{
    QTest::addColumn<QString>("updates");  // the updates folder: "none", "another user's", "the user's"
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("messages");

    // The lock cannot be made where nothing can be written: such a start
    // goes on as it did before there was a lock.
    QTest::newRow("a read-only disk image, offline: the main program opens") << "none" << false << true << 0;
    QTest::newRow("another user's install, offline: the main program opens") << "another user's" << false << true << 0;
    QTest::newRow("a read-only disk image, online: the folder cannot be made") << "none" << true << false << 1;
    QTest::newRow("another user's install, online: the list cannot be saved") << "another user's" << true << false << 1;
    // Whatever a file at the old lock's name holds, whoever owns it.
    QTest::newRow("a lock file the user cannot read keeps nobody out") << "the user's" << false << true << 0;
}

void TestInstallSafety::ordinaryUserStarts()
{
    QFETCH(QString, updates);
    QFETCH(bool, online);
    QFETCH(bool, opens);
    QFETCH(int, messages);
    if (!canRunAsNobody())
        QSKIP("Not root, or no setpriv or user nobody: the launcher cannot run as another user here");

    m_release->publish(remoteList("B2", m_release->serve("files/mac/lib/a.jar", "new a")));
    LauncherRun run;
    prepare(run);
    run.writeFile(QStringLiteral("Settings/Info/Config.xml"), "<config/>");
    if (updates == QStringLiteral("none"))
        QVERIFY(QDir(run.filePath(QStringLiteral("_updates"))).removeRecursively());
    layOpenForReading(run, updates == QStringLiteral("the user's"));
    if (updates == QStringLiteral("the user's")) {
        run.writeFile(QStringLiteral("_updates/.kolvistart-lock"), "");
        QVERIFY(QFile::setPermissions(run.filePath(QStringLiteral("_updates/.kolvistart-lock")),
                                      QFile::ReadOwner | QFile::WriteOwner));
    }
    const Tree before = snapshot(run.path());
    run.runAs(QStringLiteral("nobody"), QStringLiteral("nogroup"), false);

    if (online)
        QVERIFY(runAnswering(run, *m_x, messages));
    else
        QVERIFY(runOffline(run));
    QCOMPARE(run.toolCalls(QStringLiteral("open")).size(), opens ? 1 : 0);
    QVERIFY2(!run.debugLog().contains(QStringLiteral("Another launcher is running")), qPrintable(run.debugLog()));
    // Without an updates folder the update window stops before it asks.
    QCOMPARE(m_release->service().requests().size(), online && updates != QStringLiteral("none") ? 1 : 0);
    QCOMPARE(QFileInfo::exists(run.filePath(QStringLiteral("_updates"))), updates != QStringLiteral("none"));
    if (updates != QStringLiteral("the user's"))
        QCOMPARE(snapshot(run.path()), before);
}

void TestInstallSafety::recoveryThatCannotMoveBackKeepsItsRecord()
{
    if (!canRunAsNobody())
        QSKIP("Not root, or no setpriv or user nobody: the launcher cannot run as another user here");
    // A swap killed between its moves, in a folder this user may not write:
    // the backup cannot go back, and only the record says where it is.
    LauncherRun run;
    prepare(run);
    run.writeFile(QStringLiteral("Settings/Info/Config.xml"), "<config/>");
    QVERIFY(QDir().rename(run.filePath(QStringLiteral("Kolvi.app")), run.filePath(QStringLiteral("Kolvi.app.bkp"))));
    run.writeFile(QStringLiteral("_updates/.kolvistart-swap"), "Kolvi.app\nKolvi.app.bkp\n");
    layOpenForReading(run, true);
    run.runAs(QStringLiteral("nobody"), QStringLiteral("nogroup"), false);
    run.setToolStatus(QStringLiteral("ping"), 2);
    // The main program is missing: its message.
    QVERIFY(runAnswering(run, *m_x, 1));
    QVERIFY(run.toolCalls(QStringLiteral("open")).isEmpty());
    QVERIFY(QFileInfo::exists(run.filePath(QStringLiteral("_updates/.kolvistart-swap"))));
    QCOMPARE(run.readFile(QStringLiteral("Kolvi.app.bkp/Contents/MacOS/Kolvi")), QByteArray("kolvi"));

    // Its owner's next start puts it back and opens it.
    LauncherRun owner(run.folder());
    QVERIFY(runOffline(owner));
    QCOMPARE(owner.toolCalls(QStringLiteral("open")), QList<QStringList>{{owner.filePath(QStringLiteral("Kolvi.app"))}});
    QCOMPARE(owner.readFile(QStringLiteral("Kolvi.app/Contents/MacOS/Kolvi")), QByteArray("kolvi"));
    QVERIFY(!QFileInfo::exists(owner.filePath(QStringLiteral("_updates/.kolvistart-swap"))));
}

KOLVI_TEST_MAIN(TestInstallSafety)
#include "tst_installsafety.moc"
