#include "core/App.h"
#include "platform/fs/Durability.h"
#include "platform/run/Termination.h"
#include "platform/fs/Volume.h"
#include "updater/MoveFilesWorker.h"
#include "updater/ItemSwap.h"
#include "updater/RefusedArchives.h"
#include "updater/StagedArchive.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtEndian>

#include <sys/stat.h>

using namespace TestSupport;

namespace {

const QString kOld = QStringLiteral("old");
const QString kNew = QStringLiteral("new");

// An install folder whose own path holds "_Updates", with its updates folder
// inside: every destination must be joined from the path below the updates
// folder, never found by cutting "_updates/" out of a whole path.
class Tree {
public:
    Tree()
        : m_install(m_dir.filePath(QStringLiteral("_Updates/Kolvi Tool")))
    {
        QDir().mkpath(updates());
    }

    QString root() const { return m_dir.path(); }
    QString install(const QString &relative = {}) const
    {
        return relative.isEmpty() ? m_install : m_install + QLatin1Char('/') + relative;
    }
    QString updates(const QString &relative = {}) const
    {
        return install(relative.isEmpty() ? QStringLiteral("_updates") : QStringLiteral("_updates/") + relative);
    }

    [[nodiscard]] static bool write(const QString &path, const QString &content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        const QByteArray bytes = content.toUtf8();
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
            return true;
        qWarning("cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    static QString read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
    }
    static bool present(const QString &path)
    {
        return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    }

    // An archive at `archive` holding the folder `item` with a tool at
    // Contents/MacOS/tool that is not executable yet. `prepare` may add
    // entries beside the item before it is packed; `extra` names them.
    [[nodiscard]] static bool zipItem(const QString &archive, const QString &item, const QStringList &extra = {},
                                      const std::function<bool(const QString &)> &prepare = {})
    {
        QTemporaryDir staging;
        const QString in = staging.filePath(QStringLiteral("in"));
        if (!write(in + QLatin1Char('/') + item + QStringLiteral("/Contents/MacOS/tool"), kNew))
            return false;
        if (prepare && !prepare(in)) {
            qWarning("the entries beside %s could not be made", qPrintable(item));
            return false;
        }
        QDir().mkpath(QFileInfo(archive).path());
        return TestSupport::runZip(in, QStringList{QStringLiteral("-qry"), archive, item} + extra);
    }

    // Gives the worker this tree's folders and, unless a plan is given, one
    // that vouches for every file that lies in the updates folder now, as if
    // the run had verified each of them.
    void prepare(MoveFilesWorker &worker, std::optional<MoveFilesWorker::Plan> plan = std::nullopt) const
    {
        worker.setFolders(updates(), install());
        if (!plan) {
            plan.emplace();
            QDirIterator it(updates(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                plan->files.append({QDir(updates()).relativeFilePath(path), QStringLiteral("digest")});
            }
        }
        worker.setPlan(*plan);
    }

    // Runs the worker to its end; a worker that has not ended within a
    // minute is stopped and joined before the failure is told.
    [[nodiscard]] bool run(MoveFilesWorker &worker, std::optional<MoveFilesWorker::Plan> plan = std::nullopt) const
    {
        JoinOnExit join(worker);
        prepare(worker, std::move(plan));
        worker.start();
        if (worker.wait(60000))
            return true;
        qWarning("the install from %s has not ended within a minute: at %lld of %lld, \"%s\"",
                 qPrintable(updates()), worker.progress(), worker.total(), qPrintable(worker.statusText()));
        return false;
    }

private:
    QTemporaryDir m_dir;
    QString m_install;
};

// A mkdir first on PATH that holds every call until the test lets it go, so
// that the worker can be watched in the middle of a file.
class MkdirGate {
public:
    MkdirGate()
    {
        m_tools.add(QStringLiteral("mkdir"),
                    "d=$(dirname \"$0\")\n"
                    ": > \"$d/held\"\n"
                    "i=0\n"
                    "while [ -e \"$d/held\" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n"
                    "PATH=${PATH#*:} exec mkdir \"$@\"\n");
    }
    QString held() const { return m_tools.filePath(QStringLiteral("held")); }
    bool isHolding() const { return QFileInfo::exists(held()); }
    void release() const { QFile::remove(held()); }

private:
    StandInTools m_tools;
};

// An mv first on PATH that holds every call until the test lets it go.
class MvGate {
public:
    MvGate()
    {
        m_tools.add(QStringLiteral("mv"),
                    "d=$(dirname \"$0\")\n"
                    "i=0\n"
                    "while [ ! -e \"$d/released\" ] && [ $i -lt 6000 ]; do : > \"$d/held\"; sleep 0.01; i=$((i+1)); done\n"
                    "PATH=${PATH#*:} exec mv \"$@\"\n");
    }
    bool isHolding() const { return QFileInfo::exists(m_tools.filePath(QStringLiteral("held"))); }
    void release() const
    {
        QFile released(m_tools.filePath(QStringLiteral("released")));
        released.open(QIODevice::WriteOnly);
    }

private:
    StandInTools m_tools;
};

// Every file and link below `folder`, relative and sorted, a link as
// "name -> target"; folders show through what they hold. `skip` names
// top-level entries left out.
QStringList treeBelow(const QString &folder, const QStringList &skip = {})
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (skip.contains(relative.section(QLatin1Char('/'), 0, 0)))
            continue;
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            entries << relative + QStringLiteral(" -> ") + info.symLinkTarget();
        else if (!info.isDir())
            entries << relative;
    }
    entries.sort();
    return entries;
}

// Builds an archive; `outside` is a folder outside the install tree that a
// hostile archive aims at.
using ArchiveMaker = std::function<ZipWriter(const QByteArray &outside)>;

QString countLine(int count, int total)
{
    return QStringLiteral("Elaborati n.%1 di %2").arg(count).arg(total);
}

QString processLine(const QString &name)
{
    return QStringLiteral("Elaborazione (installazione/aggiornamento) file ") + name;
}

// Lets the worker's held operation go on from a thread of its own once the
// worker has been asked to stop: the stop waits for that operation.
std::unique_ptr<QThread> releaseOnceStopped(const QThread &worker, std::function<void()> release)
{
    std::unique_ptr<QThread> releaser(QThread::create([&worker, release = std::move(release)] {
        const QDeadlineTimer deadline(60000);
        while (!worker.isInterruptionRequested() && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        release();
    }));
    releaser->start();
    return releaser;
}

// The least free space on the volume of a path while it lives, looked at as
// often as the system answers, for at most a minute.
class LeastFreeSpace {
public:
    explicit LeastFreeSpace(const QString &path)
        : m_watch(QThread::create([this, path] {
            const QDeadlineTimer deadline(60000);
            while (!m_done && !deadline.hasExpired()) {
                const qint64 free = Volume::freeBytes(path);
                if (free >= 0 && free < m_least)
                    m_least = free;
            }
        }))
    {
        m_watch->start();
    }
    ~LeastFreeSpace() { least(); }
    Q_DISABLE_COPY_MOVE(LeastFreeSpace)

    // Ends the watch.
    qint64 least()
    {
        m_done = true;
        m_watch->wait();
        return m_least;
    }

private:
    std::atomic<bool> m_done{false};
    std::atomic<qint64> m_least{std::numeric_limits<qint64>::max()};
    std::unique_ptr<QThread> m_watch;
};

} // namespace

Q_DECLARE_METATYPE(ArchiveMaker)

// The install worker on fixture trees: plain files, skipped names, archives
// and their swap, refused archives, and the stop button.
class TestMoveFiles : public QObject {
    Q_OBJECT
private slots:
    void init();

    void listing();
    void threeFilesInNestedFolders();
    void neverInstalledNamesAtAnyDepth();
    void nothingToInstall();
    void archives_data();
    void archiveWithMoreThanItsItem();
    void archives();
    void earlierRefusalForgottenOnceInstalled();
    void failingSwapRolledBack_data();
    void failingSwapRolledBack();
    void swapNeverGoesAheadUnrecorded();
    void backupThatStaysIsLeftToTheNextStart_data();
    void backupThatStaysIsLeftToTheNextStart();
    void unpackFailures_data();
    void unpackFailures();
    void zipSlipRefused_data();
    void zipSlipRefused();
    void hostileArchives_data();
    void hostileArchives();
    void manyEntriesMadeExecutableInProcess();
    void archiveUnpackingToMoreThanDeclared();
    void honestArchiveOnADiskFilledMeanwhile();
    void stopDuringUnpacking();
    void stopWaitsForTheSwap();
    void linkedUpdatesFolder();
    void linksNeverCarryFilesOut_data();
    void linksNeverCarryFilesOut();
    void oldCopyThatCannotBeDeleted();
    void vanishedFileSkipped();
    void stopAfterCurrentOperation();
    void onlyWhatTheReleaseVouchesFor_data();
    void onlyWhatTheReleaseVouchesFor();
    void archivesBeforeWhatTheirItemsHold();
    void wholePlanOnTheDisk_data();
    void wholePlanOnTheDisk();
    void recordedSwapRecovered_data();
    void recordedSwapRecovered();
    void swapRecordedWhileItRuns();
    void installedModes();
    void durableBeforeInstalledAndBeforeTheEnd();
    void installedItemSyncedFileByFile();
};

void TestMoveFiles::init()
{
    Termination::clearRecordedEnd();
}

void TestMoveFiles::listing()
{
    Tree tree;
    const QStringList files{"b.txt", "B.txt", "a/z.txt", "a/.hidden", ".DS_Store"};
    for (const QString &file : files)
        QVERIFY(Tree::write(tree.updates(file), kNew));
    QVERIFY(Tree::write(tree.root() + "/elsewhere/x.txt", kNew));
    QVERIFY(QFile::link(tree.root() + "/elsewhere", tree.updates("link")));

    MoveFilesWorker worker;
    worker.setFolders(tree.updates(), tree.install());
    QStringList listed;
    worker.ListFiles(tree.updates(), listed);
    // Sorted by name in each folder, hidden files included, the link listed
    // as an entry of its own and not followed.
    const QStringList expected{".DS_Store", "B.txt", "a/.hidden", "a/z.txt", "b.txt", "link"};
    QStringList expectedPaths;
    for (const QString &file : expected)
        expectedPaths << tree.updates(file);
    QCOMPARE(listed, expectedPaths);
}

void TestMoveFiles::threeFilesInNestedFolders()
{
    Tree tree;
    const QStringList files{"lib/sub/a.jar", "res/b b/c.txt", "x/.hidden"};
    for (const QString &file : files)
        QVERIFY(Tree::write(tree.updates(file), file));
    MkdirGate gate;
    MoveFilesWorker worker;
    JoinOnExit join(worker, [&] { gate.release(); });
    tree.prepare(worker);
    worker.start();
    for (int i = 0; i < files.size(); ++i) {
        QTRY_VERIFY(gate.isHolding());
        QCOMPARE(worker.total(), 3);
        QCOMPARE(worker.progress(), i + 1);
        QCOMPARE(worker.progresText(), countLine(i + 1, 3));
        QCOMPARE(worker.statusText(), processLine(QFileInfo(files[i]).fileName()));
        gate.release();
    }
    QVERIFY(worker.wait(60000));
    QVERIFY(worker.succeeded());
    QCOMPARE(worker.progress(), 3);
    QCOMPARE(worker.progresText(), countLine(3, 3));
    for (const QString &file : files) {
        QCOMPARE(Tree::read(tree.install(file)), file);
        QVERIFY(!Tree::present(tree.updates(file)));
    }
}

void TestMoveFiles::neverInstalledNamesAtAnyDepth()
{
    Tree tree;
    const QStringList skipped{"build.txt", "remote.xml", "LOCAL.XML", "sub/deep/.DS_Store",
                              "sub/KolviStart.APP.zip", "deep/er/vorpek.ZIP", "lib/Build.txt"};
    for (const QString &file : skipped)
        QVERIFY(Tree::write(tree.updates(file), kNew));
    QVERIFY(Tree::write(tree.updates("lib/a.jar"), kNew));
    QVERIFY(Tree::write(tree.install("lib/a.jar"), kOld));
    // A download that a killed run left unfinished.
    QVERIFY(Tree::write(tree.updates("lib/b.jar.kolvistart-partial"), kNew));

    MoveFilesWorker worker;
    QVERIFY(tree.run(worker));
    QVERIFY(worker.succeeded());
    QCOMPARE(worker.validFiles(), QStringList{tree.updates("lib/a.jar")});
    QCOMPARE(worker.total(), 1);
    QCOMPARE(worker.progress(), 1);
    QCOMPARE(worker.progresText(), countLine(1, 1));
    QCOMPARE(Tree::read(tree.install("lib/a.jar")), kNew); // the old copy replaced
    for (const QString &file : skipped) {
        QVERIFY2(Tree::present(tree.updates(file)), qPrintable(file));
        QVERIFY2(!Tree::present(tree.install(file)), qPrintable(file));
    }
    QVERIFY(!Tree::present(tree.updates("lib/b.jar.kolvistart-partial")));
    QVERIFY(!Tree::present(tree.install("lib/b.jar.kolvistart-partial")));
    QVERIFY(!Tree::present(tree.install("lib/b.jar")));
}

void TestMoveFiles::nothingToInstall()
{
    Tree tree;
    for (const QString &file : {"build.txt", "remote.xml", "sub/.DS_Store"})
        QVERIFY(Tree::write(tree.updates(file), kNew));
    MoveFilesWorker worker;
    QVERIFY(tree.run(worker));
    QVERIFY(worker.succeeded()); // the window goes on to the commit
    QCOMPARE(worker.total(), 0);
    QCOMPARE(worker.progress(), 0);
    QCOMPARE(worker.statusText(), QString());
    QCOMPARE(worker.progresText(), QString());
    QCOMPARE(QDir(tree.install()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"_updates"});
}

// What the runs after one that could not install an archive do with it.
enum class NextRuns {
    // Its own bytes were at fault: they neither fetch it nor judge it again
    // while it is listed at the same digest.
    SkipIt,
    // The disk was: the archive waits in the updates folder for the next run.
    TryAgain,
};

// Runs the worker over a tree whose Main.app.zip cannot be installed: the
// run fails, the message is shown and the program ends with 0.
[[nodiscard]] static bool runRefusingMainArchive(const Tree &tree, const DialogRecorder &dialogs,
                                                 MoveFilesWorker &worker, NextRuns nextRuns)
{
    if (!tree.run(worker))
        return false;
    if (!worker.failed()) {
        qWarning("the install succeeded");
        return false;
    }
    const QStringList expected{"Errore durante l'elaborazione del file Main.app.zip"};
    if (!QTest::qWaitFor([&] { return dialogs.messages == expected; }, 5000)) {
        qWarning("the messages shown were \"%s\"", qPrintable(dialogs.messages.join("\", \"")));
        return false;
    }
    if (!QTest::qWaitFor([] { return Termination::recordedEnd() == std::optional<int>(0); }, 5000)) {
        const std::optional<int> end = Termination::recordedEnd();
        qWarning("the program was not ended with 0 but %s",
                 end ? qPrintable(QString::number(*end)) : "not at all");
        return false;
    }
    // Remembered with the digest it was listed at, or not at all.
    const bool remembered = RefusedArchives::load(tree.updates()).contains("Main.app.zip", "DIGEST");
    if (remembered != (nextRuns == NextRuns::SkipIt)) {
        qWarning(remembered ? "the refusal was recorded" : "the refusal was not recorded");
        return false;
    }
    if (!Tree::present(tree.updates("Main.app.zip"))) {
        qWarning("the archive is gone from the updates folder");
        return false;
    }
    return true;
}

void TestMoveFiles::archives_data()
{
    QTest::addColumn<QString>("archive");      // below the updates folder
    QTest::addColumn<QString>("item");         // what the archive holds
    QTest::addColumn<QStringList>("before");   // installed folders, each with a file "old"
    QTest::addColumn<QStringList>("after");    // below the install folder
    QTest::addColumn<QStringList>("gone");     // below the install folder
    QTest::addColumn<bool>("madeExecutable");

    const QStringList leftInUpdates{"_updates/Main.app.zip", "_updates/Main.app"};
    QTest::newRow("capital .ZIP, nothing installed yet")
        << "Tool.ZIP" << "Tool" << QStringList{} << QStringList{"Tool/Contents/MacOS/tool"}
        << QStringList{"_updates/Tool.ZIP", "_updates/Tool"} << false;
    QTest::newRow("application replaces the installed one")
        << "Main.app.zip" << "Main.app" << QStringList{"Main.app"} << QStringList{"Main.app/Contents/MacOS/tool"}
        << leftInUpdates + QStringList{"Main.app/old", "Main.app.bkp"} << true;
    QTest::newRow("a backup of an earlier swap is removed")
        << "Main.app.zip" << "Main.app" << QStringList{"Main.app", "Main.app.bkp"}
        << QStringList{"Main.app/Contents/MacOS/tool"} << leftInUpdates + QStringList{"Main.app/old", "Main.app.bkp"}
        << true;
    QTest::newRow("installed item missing: the backup is left alone")
        << "Main.app.zip" << "Main.app" << QStringList{"Main.app.bkp"}
        << QStringList{"Main.app/Contents/MacOS/tool", "Main.app.bkp/old"} << leftInUpdates << true;
    QTest::newRow("missing receiving folders are created")
        << "Plugins/deep er/P.app.zip" << "P.app" << QStringList{}
        << QStringList{"Plugins/deep er/P.app/Contents/MacOS/tool"}
        << QStringList{"_updates/Plugins/deep er/P.app.zip", "_updates/Plugins/deep er/P.app"} << true;
}

void TestMoveFiles::archives()
{
    QFETCH(QString, archive);
    QFETCH(QString, item);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, gone);
    QFETCH(bool, madeExecutable);
    Tree tree;
    QVERIFY(Tree::zipItem(tree.updates(archive), item));
    for (const QString &folder : before)
        QVERIFY(Tree::write(tree.install(folder + "/old"), kOld));

    MoveFilesWorker worker;
    QVERIFY(tree.run(worker));
    QVERIFY(worker.succeeded());
    QCOMPARE(worker.total(), 1);
    QCOMPARE(worker.statusText(), "Estrazione del file " + QFileInfo(archive).fileName());
    QCOMPARE(Tree::read(tree.install(after.first())), kNew);
    for (const QString &path : after)
        QVERIFY2(Tree::present(tree.install(path)), qPrintable(path));
    for (const QString &path : gone)
        QVERIFY2(!Tree::present(tree.install(path)), qPrintable(path));
    QCOMPARE(QFileInfo(tree.install(after.first())).isExecutable(), madeExecutable);
}

void TestMoveFiles::archiveWithMoreThanItsItem()
{
    // An archiver's metadata folder packed beside the item, and what a run
    // that ended while it unpacked left in the staging folder: neither may
    // stop the unpacking, and neither is installed.
    Tree tree;
    QVERIFY(Tree::zipItem(tree.updates("Main.app.zip"), "Main.app", {"__MACOSX"},
                          [](const QString &in) { return Tree::write(in + "/__MACOSX/Main.app/._tool", "metadata"); }));
    QVERIFY(Tree::write(tree.updates(".kolvistart-unpacking/__MACOSX/Main.app/._tool"), "left by an earlier run"));
    QVERIFY(Tree::write(tree.updates(".kolvistart-unpacking/Main.app/Contents/MacOS/stale"), "left by an earlier run"));
    QVERIFY(Tree::write(tree.install("Main.app/old"), kOld));

    MoveFilesWorker worker;
    QVERIFY(tree.run(worker));
    QVERIFY(worker.succeeded());
    QCOMPARE(Tree::read(tree.install("Main.app/Contents/MacOS/tool")), kNew);
    QVERIFY(!Tree::present(tree.install("Main.app/old")));
    QVERIFY(!Tree::present(tree.install("Main.app/Contents/MacOS/stale")));
    QVERIFY(!Tree::present(tree.install("__MACOSX")));
    QVERIFY(!Tree::present(tree.install(".kolvistart-unpacking")));
    QVERIFY(!Tree::present(tree.updates(".kolvistart-unpacking")));
    QVERIFY(!Tree::present(tree.updates("Main.app.zip")));
}

void TestMoveFiles::earlierRefusalForgottenOnceInstalled()
{
    // Refused at an earlier digest; the one listed now unpacks. Should the
    // maker list the earlier one again, it is judged again.
    Tree tree;
    QVERIFY(Tree::zipItem(tree.updates("Main.app.zip"), "Main.app"));
    RefusedArchives before = RefusedArchives::load(tree.updates());
    QVERIFY(before.refuse("Main.app.zip", "EARLIER"));
    QVERIFY(before.refuse("Other.app.zip", "OTHER"));

    MoveFilesWorker worker;
    QVERIFY(tree.run(worker));
    QVERIFY(worker.succeeded());
    QCOMPARE(Tree::read(tree.install("Main.app/Contents/MacOS/tool")), kNew);
    const RefusedArchives after = RefusedArchives::load(tree.updates());
    QVERIFY(!after.contains("Main.app.zip", "EARLIER"));
    QVERIFY(after.contains("Other.app.zip", "OTHER"));
}

void TestMoveFiles::failingSwapRolledBack_data()
{
    QTest::addColumn<bool>("staleBackup");
    QTest::newRow("no backup yet") << false;
    QTest::newRow("backup of an earlier swap") << true;
}

void TestMoveFiles::failingSwapRolledBack()
{
    QFETCH(bool, staleBackup);
    Tree tree;
    QVERIFY(Tree::write(tree.updates("A.txt"), kNew));
    QVERIFY(Tree::zipItem(tree.updates("Main.app.zip"), "Main.app"));
    QVERIFY(Tree::write(tree.updates("z.txt"), kNew));
    QVERIFY(Tree::write(tree.install("Main.app/old"), kOld));
    if (staleBackup)
        QVERIFY(Tree::write(tree.install("Main.app.bkp/older"), kOld));
    // An mv that cannot put the unpacked item in place.
    StandInTools tools;
    tools.add("mv", "[ \"$2\" = '" + tree.updates(".kolvistart-unpacking/Main.app").toUtf8() + "' ] && exit 1\n"
                    "PATH=${PATH#*:} exec mv \"$@\"\n");
    DialogRecorder dialogs;

    MoveFilesWorker worker;
    QVERIFY(runRefusingMainArchive(tree, dialogs, worker, NextRuns::TryAgain));
    // The installed application is back in its place, whole.
    QCOMPARE(Tree::read(tree.install("Main.app/old")), kOld);
    QVERIFY(!Tree::present(tree.install("Main.app/Contents")));
    QVERIFY(!Tree::present(tree.install("Main.app.bkp")));
    QVERIFY(Tree::present(tree.updates("Main.app.zip")));
    // The archive came first: no plain file was touched.
    for (const QString &file : {"A.txt", "z.txt"}) {
        QVERIFY(!Tree::present(tree.install(file)));
        QCOMPARE(Tree::read(tree.updates(file)), kNew);
    }
    QCOMPARE(worker.progress(), 1);
}

void TestMoveFiles::swapNeverGoesAheadUnrecorded()
{
    Tree tree;
    QVERIFY(Tree::write(tree.install("Main.app/old"), kOld));
    QVERIFY(Tree::write(tree.updates("staged/Main.app/new"), kNew));
    // Nothing can be renamed over a folder that holds something.
    QVERIFY(Tree::write(tree.updates(".kolvistart-swap/in-the-way"), kOld));

    QVERIFY(!ItemSwap(tree.install(), tree.updates()).swapIn(tree.updates("staged/Main.app"), "Main.app"));
    // Cut off between two moves, an unrecorded swap would leave the item
    // under its backup name with nothing to say so.
    QCOMPARE(Tree::read(tree.install("Main.app/old")), kOld);
    QVERIFY(!Tree::present(tree.install("Main.app.bkp")));
    QCOMPARE(Tree::read(tree.updates("staged/Main.app/new")), kNew);
}

void TestMoveFiles::backupThatStaysIsLeftToTheNextStart_data()
{
    QTest::addColumn<int>("rmStatus"); // what rm answers for the backup it leaves
    QTest::newRow("rm fails") << 1;
    QTest::newRow("rm claims it removed it") << 0;
}

void TestMoveFiles::backupThatStaysIsLeftToTheNextStart()
{
    QFETCH(int, rmStatus);
    Tree tree;
    QVERIFY(Tree::zipItem(tree.updates("Main.app.zip"), "Main.app"));
    QVERIFY(Tree::write(tree.install("Main.app/old"), kOld));
    {
        // An rm that does not remove the installed item once it is moved aside.
        StandInTools tools;
        tools.add("rm", "[ \"$3\" = '" + tree.install("Main.app.bkp").toUtf8() + "' ] && exit "
                            + QByteArray::number(rmStatus) + "\n"
                        "PATH=${PATH#*:} exec rm \"$@\"\n");
        MoveFilesWorker worker;
        QVERIFY(tree.run(worker));
        QVERIFY(worker.succeeded());
    }
    QCOMPARE(Tree::read(tree.install("Main.app/Contents/MacOS/tool")), kNew);
    // The record stays, so that the next start completes the swap.
    QVERIFY(Tree::present(tree.install("Main.app.bkp/old")));
    QVERIFY(Tree::present(tree.updates(".kolvistart-swap")));
    QVERIFY(ItemSwap(tree.install(), tree.updates()).recover());
    QVERIFY(!Tree::present(tree.install("Main.app.bkp")));
    QVERIFY(!Tree::present(tree.updates(".kolvistart-swap")));
    QCOMPARE(Tree::read(tree.install("Main.app/Contents/MacOS/tool")), kNew);
}

void TestMoveFiles::unpackFailures_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("reason"); // in the debug log

    const auto bundle = [] {
        return ZipWriter().folder("Main.app/Contents/MacOS/").file("Main.app/Contents/MacOS/tool", "new");
    };
    QTest::newRow("an error page in its place") << QByteArray("<html><body>Not Found</body></html>\n")
                                                << "no end of central directory record";
    QTest::newRow("data before its first entry")
        << QByteArray("#!/bin/sh\nexit 0\n") + bundle().bytes()
        << "the central directory does not end where the end records begin";
    QTest::newRow("another item than its name")
        << ZipWriter().folder("Other.app/").file("Other.app/tool", "new").bytes() << "it does not hold its item";
    QTest::newRow("its bundle a plain file") << ZipWriter().file("Main.app", "new").bytes()
                                             << "its bundle is no folder";
}

void TestMoveFiles::unpackFailures()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, reason);
    Tree tree;
    QFile file(tree.updates("Main.app.zip"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(archive), archive.size());
    file.close();
    QVERIFY(Tree::write(tree.install("Main.app/old"), kOld));
    DialogRecorder dialogs;
    LogCapture log;

    MoveFilesWorker worker;
    QVERIFY(runRefusingMainArchive(tree, dialogs, worker, NextRuns::SkipIt));
    QVERIFY(log.lines().contains("Errore unzip File"));
    QVERIFY2(!log.lines().filter(reason).isEmpty(), qPrintable(log.lines().join('\n')));
    // The installed item is untouched, and nothing of the archive is left
    // to install later.
    QCOMPARE(treeBelow(tree.install(), {"_updates"}), QStringList{"Main.app/old"});
    QCOMPARE(treeBelow(tree.updates()), (QStringList{".kolvistart-refused", "Main.app.zip"}));
}

void TestMoveFiles::zipSlipRefused_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("escapeName"); // an absolute entry name when not empty
    QTest::addColumn<QString>("link");       // below Main.app
    QTest::addColumn<QString>("linkTarget"); // "<root>" is replaced by the tree's root

    QTest::newRow("parent level") << QStringList{"../escape.txt"} << QString() << QString() << QString();
    QTest::newRow("absolute path") << QStringList{"escape.txt"} << "<root>/escape.txt" << QString() << QString();
    QTest::newRow("link up and out") << QStringList{} << QString() << "Contents/up" << "../../..";
    QTest::newRow("absolute link") << QStringList{} << QString() << "Contents/abs" << "<root>";
}

void TestMoveFiles::zipSlipRefused()
{
    QFETCH(QStringList, extra);
    QFETCH(QString, escapeName);
    QFETCH(QString, link);
    QFETCH(QString, linkTarget);
    Tree tree;
    linkTarget.replace("<root>", tree.root());
    escapeName.replace("<root>", tree.root());
    const QString archive = tree.updates("Main.app.zip");
    QVERIFY(Tree::zipItem(archive, "Main.app", extra, [&](const QString &in) {
        return Tree::write(in + "/../escape.txt", kNew) && Tree::write(in + "/escape.txt", kNew)
               && (link.isEmpty() || QFile::link(linkTarget, in + "/Main.app/" + link));
    }));
    if (!escapeName.isEmpty()) {
        QProcess note;
        note.start("zipnote", {"-w", archive});
        note.write("@ escape.txt\n@=" + escapeName.toUtf8() + "\n");
        note.closeWriteChannel();
        QVERIFY(note.waitForFinished(30000));
        QCOMPARE(note.exitCode(), 0);
    }
    QVERIFY(Tree::write(tree.install("Main.app/old"), kOld));
    DialogRecorder dialogs;
    LogCapture log;

    MoveFilesWorker worker;
    QVERIFY(runRefusingMainArchive(tree, dialogs, worker, NextRuns::SkipIt));
    QVERIFY(log.lines().contains("Errore unzip File"));
    QCOMPARE(Tree::read(tree.install("Main.app/old")), kOld);
    QVERIFY(!Tree::present(tree.install("Main.app/Contents")));
    QVERIFY(!Tree::present(tree.updates("Main.app"))); // nothing of it is left to install later
    for (const QString &escaped : {tree.root() + "/escape.txt", tree.install("escape.txt"), tree.updates("escape.txt")})
        QVERIFY2(!Tree::present(escaped), qPrintable(escaped));
}

void TestMoveFiles::hostileArchives_data()
{
    QTest::addColumn<ArchiveMaker>("make");
    QTest::addColumn<QStringList>("pending");       // other downloads, below the updates folder
    QTest::addColumn<QString>("refusal");           // in the debug log; empty when the archive is installed
    QTest::addColumn<QStringList>("installAfter");  // below the install folder, the updates folder left out
    QTest::addColumn<QStringList>("updatesAfter");  // below the updates folder

    const auto item = [](ZipWriter zip = {}) {
        return zip.folder("Main.app/").folder("Main.app/Contents/").folder("Main.app/Contents/MacOS/")
            .file("Main.app/Contents/MacOS/tool", "new");
    };
    const QStringList installed{"Main.app/Contents/MacOS/tool"};
    const QStringList untouched{"Main.app/old"};
    const QStringList archiveKept{".kolvistart-refused", "Main.app.zip"};
    // The disk's fault, not the archive's: nothing is remembered.
    const QStringList archiveWaits{"Main.app.zip"};

    QTest::newRow("the item alone") << ArchiveMaker([&](const QByteArray &) { return item(); }) << QStringList{}
                                    << QString() << installed << QStringList{};
    QTest::newRow("a link inside the item that stays inside")
        << ArchiveMaker([&](const QByteArray &) { return item().link("Main.app/Contents/Current", "MacOS"); })
        << QStringList{} << QString()
        << QStringList{"Main.app/Contents/Current -> " /* resolved below */, "Main.app/Contents/MacOS/tool"}
        << QStringList{};
    QTest::newRow("a file beside the item")
        << ArchiveMaker([&](const QByteArray &) { return item().file("readme.txt", "beside"); }) << QStringList{}
        << QString() << installed << QStringList{};
    QTest::newRow("a top-level file that links out")
        << ArchiveMaker([&](const QByteArray &outside) { return item().link("zz", outside); }) << QStringList{}
        << "a link leads out of its item" << untouched << archiveKept;
    // Written out it stays inside; followed through the other two links it
    // ends three levels above the install folder.
    QTest::newRow("a chain of links to nothing above the install folder")
        << ArchiveMaker([&](const QByteArray &) {
               return item()
                   .link("Main.app/Contents/B", "..")
                   .link("Main.app/Contents/MacOS/C", "..")
                   .link("Main.app/Contents/MacOS/A", "C/B/../../../../nowhere/x");
           })
        << QStringList{} << "a link leads out of its item" << untouched << archiveKept;
    QTest::newRow("the item itself a link")
        << ArchiveMaker([&](const QByteArray &outside) { return ZipWriter().link("Main.app", outside + "/Other.app"); })
        << QStringList{} << "its item is a link" << untouched << archiveKept;
    QTest::newRow("a control character in a name")
        << ArchiveMaker([&](const QByteArray &outside) {
               return item().folder("Main.app\x01/").link("Main.app\x01/Contents", outside);
           })
        << QStringList{} << "a name holds a control character" << untouched << archiveKept;
    QTest::newRow("a link, then a file written through it")
        << ArchiveMaker([&](const QByteArray &outside) {
               return item().link("Main.app/Contents/l", outside).file("Main.app/Contents/l/x", "through");
           })
        << QStringList{} << "a name lies below a link" << untouched << archiveKept;
    QTest::newRow("the same name twice")
        << ArchiveMaker([&](const QByteArray &) { return item().file("Main.app/Contents/MacOS/tool", "again"); })
        << QStringList{} << "a name appears twice" << untouched << archiveKept;
    QTest::newRow("corrupt") << ArchiveMaker([&](const QByteArray &) {
        return item().file("Main.app/Contents/Resources.bin", QByteArray(100000, 'r')).wrongCrc();
    }) << QStringList{} << "the unpacker failed" << untouched << archiveKept;
    QTest::newRow("bigger than the free space")
        << ArchiveMaker([&](const QByteArray &) { return item().file("Main.app/Contents/big", "b").declareSize(1ULL << 50); })
        << QStringList{} << "more than the disk can take" << untouched << archiveWaits;
    // Sorted before the pending downloads: unpacking it must not remove them.
    QTest::newRow("a second top-level folder beside pending downloads")
        << ArchiveMaker([&](const QByteArray &) { return item().folder("lib/").file("lib/readme.txt", "packed"); })
        << QStringList{"lib/a.jar", "lib/b.jar"} << QString()
        << QStringList{"Main.app/Contents/MacOS/tool", "lib/a.jar", "lib/b.jar"} << QStringList{};
#ifndef Q_OS_MACOS
    // Names compared as the volume does: here letter case counts.
    QTest::newRow("the item in other letters")
        << ArchiveMaker([&](const QByteArray &) { return ZipWriter().folder("main.APP/").file("main.APP/x", "x"); })
        << QStringList{} << "it does not hold its item" << untouched << archiveKept;
#endif
}

void TestMoveFiles::hostileArchives()
{
    QFETCH(ArchiveMaker, make);
    QFETCH(QStringList, pending);
    QFETCH(QString, refusal);
    QFETCH(QStringList, installAfter);
    QFETCH(QStringList, updatesAfter);
    Tree tree;
    const QString outside = tree.root() + "/outside";
    QVERIFY(Tree::write(outside + "/keep", kOld));
    QVERIFY(Tree::write(outside + "/Other.app/Contents/MacOS/other", kOld));
    QVERIFY(make(QFile::encodeName(outside)).write(tree.updates("Main.app.zip")));
    for (const QString &file : pending)
        QVERIFY(Tree::write(tree.updates(file), kNew));
    QVERIFY(Tree::write(tree.install("Main.app/old"), kOld));
    DialogRecorder dialogs;
    LogCapture log;

    MoveFilesWorker worker;
    if (refusal.isEmpty()) {
        QVERIFY(tree.run(worker));
        QVERIFY(worker.succeeded());
        QVERIFY(dialogs.messages.isEmpty());
        QVERIFY(QFileInfo(tree.install("Main.app/Contents/MacOS/tool")).isExecutable());
    } else {
        // Where the record stays, it holds this archive.
        QVERIFY(runRefusingMainArchive(tree, dialogs, worker,
                                       updatesAfter.contains(".kolvistart-refused") ? NextRuns::SkipIt
                                                                                    : NextRuns::TryAgain));
        QVERIFY2(!log.lines().filter(refusal).isEmpty(), qPrintable(log.lines().join('\n')));
        QVERIFY(log.lines().contains("Errore unzip File"));
    }
    for (QString &entry : installAfter) {
        if (entry.endsWith(" -> "))
            entry += tree.install("Main.app/Contents/MacOS");
    }
    QCOMPARE(treeBelow(tree.install(), {"_updates"}), installAfter);
    QCOMPARE(treeBelow(tree.updates()), updatesAfter);
    QCOMPARE(treeBelow(outside), (QStringList{"Other.app/Contents/MacOS/other", "keep"}));
    QCOMPARE(Tree::read(outside + "/keep"), kOld);
}

void TestMoveFiles::manyEntriesMadeExecutableInProcess()
{
    // One chmod process per entry kept the window waiting for minutes; the
    // chmod first on PATH here would fail the install if it ever ran.
    Tree tree;
    ZipWriter zip;
    zip.folder("Main.app/Contents/MacOS/");
    for (int i = 0; i < 2000; ++i)
        zip.file("Main.app/Contents/MacOS/tool" + QByteArray::number(i), "new");
    QVERIFY(zip.write(tree.updates("Main.app.zip")));
    StandInTools tools;
    tools.add("chmod", "exit 1\n");

    MoveFilesWorker worker;
    QVERIFY(tree.run(worker));
    QVERIFY(worker.succeeded());
    const QStringList entries = QDir(tree.install("Main.app/Contents/MacOS")).entryList(QDir::Files);
    QCOMPARE(entries.size(), 2000);
    for (const QString &entry : entries)
        QVERIFY2(QFileInfo(tree.install("Main.app/Contents/MacOS/" + entry)).isExecutable(), qPrintable(entry));
}

void TestMoveFiles::archiveUnpackingToMoreThanDeclared()
{
    // Its listing declares a few bytes, which fit; unpacked, it would eat
    // into the reserve. It is stopped before it does, however fast it writes
    // between two looks.
    Tree tree;
    TestSupport::SmallVolume volume(tree.updates(),
                                    Volume::kReserveBytes + StagedArchive::kRoomBeyondDeclared + 4 * 1024 * 1024);
    KOLVI_REQUIRE_SMALL_VOLUME(volume);
    // Zeros pack small; the central directory then says 10 bytes.
    QTemporaryDir elsewhere;
    const QString archive = elsewhere.filePath("Main.app.zip");
    QVERIFY(Tree::zipItem(archive, "Main.app", {}, [](const QString &in) {
        QFile big(in + "/Main.app/big");
        return big.open(QIODevice::WriteOnly) && big.resize(64 * 1024 * 1024);
    }));
    QFile packed(archive);
    QVERIFY(packed.open(QIODevice::ReadWrite));
    QByteArray bytes = packed.readAll();
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4)) {
        const quint16 nameLength = qFromLittleEndian<quint16>(bytes.constData() + at + 28);
        if (bytes.mid(at + 46, nameLength).endsWith("/big"))
            qToLittleEndian<quint32>(10, bytes.data() + at + 24);
    }
    QVERIFY(packed.seek(0) && packed.write(bytes) == bytes.size());
    packed.close();
    // Only the archive itself is on the small disk.
    QVERIFY(QFile::copy(archive, tree.updates("Main.app.zip")));
    QVERIFY(Tree::write(tree.install("Main.app/old"), kOld));
    DialogRecorder dialogs;
    LogCapture log;

    MoveFilesWorker worker;
    LeastFreeSpace watch(tree.updates());
    // It lied about its own size: judged by its bytes, as a damaged one is.
    QVERIFY(runRefusingMainArchive(tree, dialogs, worker, NextRuns::SkipIt));
    const qint64 least = watch.least();
    QVERIFY2(!log.lines().filter("unpacks to more than it declares").isEmpty(),
             qPrintable(log.lines().join('\n')));
    QVERIFY2(least >= Volume::kReserveBytes, qPrintable(QString::number(least)));
    QCOMPARE(treeBelow(tree.updates()), (QStringList{".kolvistart-refused", "Main.app.zip"}));
    QCOMPARE(treeBelow(tree.install(), {"_updates"}), QStringList{"Main.app/old"});
}

void TestMoveFiles::honestArchiveOnADiskFilledMeanwhile()
{
    // Room for all it declares when it is judged; something else fills the
    // disk while it unpacks. Not its fault: the next run tries again.
    Tree tree;
    TestSupport::SmallVolume volume(tree.updates(),
                                    Volume::kReserveBytes + StagedArchive::kRoomBeyondDeclared + 4 * 1024 * 1024);
    KOLVI_REQUIRE_SMALL_VOLUME(volume);
    QVERIFY(Tree::zipItem(tree.updates("Main.app.zip"), "Main.app"));
    QVERIFY(Tree::write(tree.install("Main.app/old"), kOld));
    const qint64 fill = Volume::freeBytes(tree.updates()) - Volume::kReserveBytes - 8 * 1024 * 1024;
    const QByteArray filler = tree.updates("filler").toUtf8();
    DialogRecorder dialogs;
    LogCapture log;
    {
        StandInTools tools;
        // It waits to be seen: a small archive unpacks before the first look.
        tools.add("unzip", "head -c " + QByteArray::number(fill) + " /dev/zero > '" + filler + "'\n"
                           "exec sleep 60\n");
        MoveFilesWorker worker;
        QVERIFY(runRefusingMainArchive(tree, dialogs, worker, NextRuns::TryAgain));
    }
    QVERIFY2(!log.lines().filter("unpacks to more than the disk can take").isEmpty(),
             qPrintable(log.lines().join('\n')));

    QVERIFY(QFile::remove(QString::fromUtf8(filler)));
    Termination::clearRecordedEnd();
    MoveFilesWorker next;
    QVERIFY(tree.run(next));
    QVERIFY(next.succeeded());
    QCOMPARE(Tree::read(tree.install("Main.app/Contents/MacOS/tool")), kNew);
}

void TestMoveFiles::stopDuringUnpacking()
{
    // An unpacker that would take a minute: the stop ends it at once and
    // removes what it unpacked; the archive stays for the next run.
    Tree tree;
    QVERIFY(Tree::zipItem(tree.updates("Main.app.zip"), "Main.app"));
    QVERIFY(Tree::write(tree.install("Main.app/old"), kOld));
    StandInTools tools;
    tools.add("unzip", "d=$(dirname \"$0\")\n"
                       "mkdir -p \"$3/Main.app/Contents\" && : > \"$3/Main.app/Contents/part\"\n"
                       ": > \"$d/started\"\n"
                       "sleep 60\n"
                       ": > \"$d/finished\"\n");
    MoveFilesWorker worker;
    JoinOnExit join(worker);
    tree.prepare(worker);
    worker.start();
    QTRY_VERIFY(QFileInfo::exists(tools.filePath("started")));
    worker.stop();
    QVERIFY(worker.isFinished());
    QVERIFY(worker.failed());
    QVERIFY(!QFileInfo::exists(tools.filePath("finished")));
    QCOMPARE(treeBelow(tree.updates()), QStringList{"Main.app.zip"});
    QCOMPARE(treeBelow(tree.install(), {"_updates"}), QStringList{"Main.app/old"});
}

void TestMoveFiles::stopWaitsForTheSwap()
{
    // Held as the installed item is moved aside: a stop then must let the
    // swap finish, never leave the install without its item.
    Tree tree;
    QVERIFY(Tree::zipItem(tree.updates("Main.app.zip"), "Main.app"));
    QVERIFY(Tree::write(tree.updates("z.txt"), kNew));
    QVERIFY(Tree::write(tree.install("Main.app/old"), kOld));
    MvGate gate;
    MoveFilesWorker worker;
    JoinOnExit join(worker, [&] { gate.release(); });
    tree.prepare(worker);
    worker.start();
    QTRY_VERIFY(gate.isHolding());
    const std::unique_ptr<QThread> releaser = releaseOnceStopped(worker, [&] { gate.release(); });
    JoinOnExit joinReleaser(*releaser);
    worker.stop();
    QVERIFY(releaser->wait(60000));
    QVERIFY(worker.failed()); // a stopped run is never committed
    QCOMPARE(treeBelow(tree.install(), {"_updates"}), QStringList{"Main.app/Contents/MacOS/tool"});
    // The step ended whole: its archive is gone; the next file waits.
    QCOMPARE(treeBelow(tree.updates()), QStringList{"z.txt"});
}

void TestMoveFiles::linkedUpdatesFolder()
{
    // An updates folder that is a link is never listed: installing nothing
    // and recording the build would leave the downloads out for good.
    Tree tree;
    const QString elsewhere = tree.root() + "/elsewhere";
    QVERIFY(Tree::write(elsewhere + "/a.jar", kNew));
    QVERIFY(QDir(tree.updates()).removeRecursively());
    QVERIFY(QFile::link(elsewhere, tree.updates()));
    DialogRecorder dialogs;
    LogCapture log;

    MoveFilesWorker worker;
    QVERIFY(tree.run(worker));
    QVERIFY(worker.failed());
    QTRY_COMPARE(dialogs.messages.size(), 1);
    QVERIFY(dialogs.messages[0].startsWith(App::unexpectedErrorText({})));
    QVERIFY2(!log.lines().filter("is no folder of its own").isEmpty(), qPrintable(log.lines().join('\n')));
    QTRY_COMPARE(Termination::recordedEnd(), std::optional<int>(0));
    QVERIFY(!Tree::present(tree.install("a.jar")));
}

void TestMoveFiles::linksNeverCarryFilesOut_data()
{
    QTest::addColumn<QString>("link");     // below the install folder, leading outside
    QTest::addColumn<QString>("target");   // a folder or a file outside
    QTest::addColumn<bool>("runFails");
    QTest::addColumn<QStringList>("installAfter");

    // As an older launcher's unpacking could leave one: never installed.
    QTest::newRow("a link in the updates folder") << "_updates/zz" << "" << false << QStringList{"a.txt"};
    QTest::newRow("a link to a file, named as a download")
        << "_updates/zz" << "/keep" << false << QStringList{"a.txt"};
    // Writing below it would write outside: the run stops there.
    QTest::newRow("a link in the install tree") << "zz" << "" << true << QStringList{"a.txt", "zz -> <outside>"};
}

void TestMoveFiles::linksNeverCarryFilesOut()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(bool, runFails);
    QFETCH(QStringList, installAfter);
    Tree tree;
    const QString outside = tree.root() + "/outside";
    QVERIFY(Tree::write(outside + "/keep", kOld));
    QVERIFY(Tree::write(tree.updates("a.txt"), kNew));
    QVERIFY(QFile::link(outside + target, tree.install(link)));
    if (runFails)
        QVERIFY(Tree::write(tree.updates("zz/x"), kNew));
    DialogRecorder dialogs;
    LogCapture log;

    MoveFilesWorker worker;
    QVERIFY(tree.run(worker));
    QCOMPARE(worker.failed(), runFails);
    if (runFails) {
        QTRY_COMPARE(dialogs.messages.size(), 1);
        QVERIFY2(!log.lines().filter("would be written outside the install folder").isEmpty(),
                 qPrintable(log.lines().join('\n')));
    }
    installAfter.replaceInStrings("<outside>", outside);
    QCOMPARE(treeBelow(tree.install(), {"_updates"}), installAfter);
    QCOMPARE(treeBelow(outside), QStringList{"keep"});
}

void TestMoveFiles::oldCopyThatCannotBeDeleted()
{
    Tree tree;
    QVERIFY(Tree::write(tree.updates("a.jar"), kNew));
    QVERIFY(Tree::write(tree.updates("b.jar"), kNew));
    QVERIFY(Tree::write(tree.install("a.jar/inside"), kOld)); // a folder where the file goes
    DialogRecorder dialogs;

    MoveFilesWorker worker;
    QVERIFY(tree.run(worker));
    QVERIFY(worker.failed()); // the window never goes on to the commit
    QTRY_COMPARE(dialogs.messages.size(), 1);
    QTRY_COMPARE(Termination::recordedEnd(), std::optional<int>(0));
    QVERIFY(!Tree::present(tree.install("b.jar")));
}

// Three plain files in folders of their own; the worker is started and held
// as it makes the first file's folder.
[[nodiscard]] static bool startHeldAtFirstOfThree(const Tree &tree, const MkdirGate &gate, MoveFilesWorker &worker)
{
    for (const QString &file : QStringList{"a/1.txt", "b/2.txt", "c/3.txt"}) {
        if (!Tree::write(tree.updates(file), file))
            return false;
    }
    tree.prepare(worker);
    worker.start();
    if (QTest::qWaitFor([&] { return gate.isHolding(); }, 5000))
        return true;
    qWarning("the install was not held at the first file's folder: %s, at %lld of %lld",
             worker.isFinished() ? "it has ended" : "it runs", worker.progress(), worker.total());
    return false;
}

void TestMoveFiles::vanishedFileSkipped()
{
    Tree tree;
    MkdirGate gate;
    MoveFilesWorker worker;
    JoinOnExit join(worker, [&] { gate.release(); });
    QVERIFY(startHeldAtFirstOfThree(tree, gate, worker));
    QVERIFY(QFile::remove(tree.updates("b/2.txt")));
    gate.release();
    QTRY_VERIFY(gate.isHolding()); // the third file's folder
    gate.release();
    QVERIFY(worker.wait(60000));
    QVERIFY(worker.succeeded());
    QCOMPARE(worker.progress(), 3);
    QCOMPARE(Tree::read(tree.install("a/1.txt")), "a/1.txt");
    QVERIFY(!Tree::present(tree.install("b/2.txt")));
    QCOMPARE(Tree::read(tree.install("c/3.txt")), "c/3.txt");
    QCOMPARE(worker.missingFromPlan(), QStringList{"b/2.txt"});
}

void TestMoveFiles::stopAfterCurrentOperation()
{
    Tree tree;
    MkdirGate gate;
    MoveFilesWorker worker;
    JoinOnExit join(worker, [&] { gate.release(); });
    QVERIFY(startHeldAtFirstOfThree(tree, gate, worker));
    // The stop waits for the operation in progress, which goes on once the
    // stop has been asked for.
    const std::unique_ptr<QThread> releaser = releaseOnceStopped(worker, [&] { gate.release(); });
    JoinOnExit joinReleaser(*releaser);
    worker.stop();
    QVERIFY(worker.isFinished());
    QVERIFY(worker.failed()); // a stopped run is never committed
    QVERIFY(releaser->wait(60000));
    QCOMPARE(Tree::read(tree.install("a/1.txt")), "a/1.txt");
    QVERIFY(!Tree::present(tree.updates("a/1.txt")));
    for (const QString &file : {"b/2.txt", "c/3.txt"}) {
        QVERIFY(Tree::present(tree.updates(file)));
        QVERIFY(!Tree::present(tree.install(file)));
    }
    QVERIFY(!Termination::recordedEnd()); // ending the program is the window's step
}

void TestMoveFiles::onlyWhatTheReleaseVouchesFor_data()
{
    QTest::addColumn<QStringList>("files");    // below the updates folder; ".zip" ones hold their item
    QTest::addColumn<QStringList>("planned");  // vouched for by the check or the downloads
    QTest::addColumn<QStringList>("kept");     // refused before at the digest listed now
    QTest::addColumn<QStringList>("installAfter");
    QTest::addColumn<QStringList>("updatesAfter");

    QTest::newRow("withdrawn downloads are removed, never installed")
        << QStringList{"lib/a.jar", "lib/bad.jar", "plugins/Bad.app.zip"} << QStringList{"lib/a.jar"}
        << QStringList{} << QStringList{"lib/a.jar"} << QStringList{};
    QTest::newRow("leftovers of interrupted runs are removed, also where a plan names them")
        << QStringList{"lib/a.jar", "lib/b.jar.kolvistart-partial", "x/.kolvistart-unpacking/Main.app/y",
                       "Main.app.bkp/z", "c.jar.kolvistart-partial", "remote.xml.kolvistart-partial"}
        << QStringList{"lib/a.jar", "lib/b.jar.kolvistart-partial", "x/.kolvistart-unpacking/Main.app/y",
                       "Main.app.bkp/z", "c.jar.kolvistart-partial"}
        << QStringList{} << QStringList{"lib/a.jar"} << QStringList{};
    const QStringList own{".DS_Store", ".kolvistart-lock", ".kolvistart-refused", "KolviStart.app.zip",
                          "build.txt", "local.xml", "remote.xml", "sub/.DS_Store", "sub/Vorpek.zip"};
    QTest::newRow("the launcher's own files and names never installed stay")
        << own << QStringList{"KolviStart.app.zip", "build.txt"} << QStringList{} << QStringList{} << own;
    QTest::newRow("an archive refused at the digest listed now stays")
        << QStringList{"Old.app.zip", "lib/a.jar"} << QStringList{"lib/a.jar"} << QStringList{"Old.app.zip"}
        << QStringList{"lib/a.jar"} << QStringList{"Old.app.zip"};
}

void TestMoveFiles::onlyWhatTheReleaseVouchesFor()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, planned);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, installAfter);
    QFETCH(QStringList, updatesAfter);
    Tree tree;
    for (const QString &file : files) {
        if (file.endsWith(".app.zip") && !file.startsWith("KolviStart"))
            QVERIFY(Tree::zipItem(tree.updates(file), QFileInfo(file).completeBaseName()));
        else
            QVERIFY(Tree::write(tree.updates(file), file));
    }
    MoveFilesWorker::Plan plan;
    for (const QString &file : planned)
        plan.files.append({file, QStringLiteral("digest")});
    plan.kept = kept;

    MoveFilesWorker worker;
    QVERIFY(tree.run(worker, plan));
    QVERIFY(worker.succeeded());
    QCOMPARE(treeBelow(tree.install(), {"_updates"}), installAfter);
    QCOMPARE(treeBelow(tree.updates()), updatesAfter);
    // A name never installed is no part of the plan left undone: counted
    // missing, it would keep every run from recording the build.
    QCOMPARE(worker.missingFromPlan(), QStringList{});
}

void TestMoveFiles::archivesBeforeWhatTheirItemsHold()
{
    // Listed by name, everything inside Main.app comes before Main.app.zip;
    // installed in that order, the swap would replace what was put inside.
    Tree tree;
    QVERIFY(Tree::write(tree.updates("Main.app/Contents/MacOS/tool"), "listed tool"));
    QVERIFY(Tree::zipItem(tree.updates("Main.app/Contents/Plugins/P.app.zip"), "P.app"));
    QVERIFY(Tree::zipItem(tree.updates("Main.app.zip"), "Main.app"));
    QVERIFY(Tree::write(tree.updates("A.txt"), kNew));

    MoveFilesWorker worker;
    QVERIFY(tree.run(worker));
    QVERIFY(worker.succeeded());
    QCOMPARE(worker.validFiles(), (QStringList{tree.updates("Main.app.zip"), tree.updates("Main.app/Contents/Plugins/P.app.zip"),
                                              tree.updates("A.txt"), tree.updates("Main.app/Contents/MacOS/tool")}));
    QCOMPARE(treeBelow(tree.install("Main.app")),
             (QStringList{"Contents/MacOS/tool", "Contents/Plugins/P.app/Contents/MacOS/tool"}));
    QCOMPARE(Tree::read(tree.install("Main.app/Contents/MacOS/tool")), "listed tool");
    QCOMPARE(worker.missingFromPlan(), QStringList{});
}

void TestMoveFiles::wholePlanOnTheDisk_data()
{
    QTest::addColumn<QStringList>("waiting");   // below the updates folder, with the listed bytes
    QTest::addColumn<QStringList>("installed"); // "path=content" below the install folder
    QTest::addColumn<QStringList>("planned");   // each listed with the digest of "new"
    QTest::addColumn<QStringList>("missing");

    const QStringList none;
    QTest::newRow("everything installed")
        << QStringList{"lib/a.jar", "Main.app.zip"} << none << QStringList{"lib/a.jar", "Main.app.zip"} << none;
    QTest::newRow("a file gone, nothing in its place") << none << none << QStringList{"lib/a.jar"}
                                                       << QStringList{"lib/a.jar"};
    QTest::newRow("a file gone, found in place with its listed digest")
        << none << QStringList{"lib/a.jar=new"} << QStringList{"lib/a.jar"} << none;
    QTest::newRow("a file gone, another digest in its place")
        << QStringList{"lib/b.jar"} << QStringList{"lib/a.jar=old"} << QStringList{"lib/a.jar", "lib/b.jar"}
        << QStringList{"lib/a.jar"};
    QTest::newRow("an archive gone, its item in place")
        << none << QStringList{"Main.app/Contents/MacOS/tool=new"} << QStringList{"Main.app.zip"}
        << QStringList{"Main.app.zip"};
    QTest::newRow("planned under another spelling than the folder's")
        << QStringList{"lib/a.jar"} << none << QStringList{"lib/./a.jar"} << QStringList{"lib/./a.jar"};
}

void TestMoveFiles::wholePlanOnTheDisk()
{
    QFETCH(QStringList, waiting);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, planned);
    QFETCH(QStringList, missing);
    Tree tree;
    for (const QString &file : waiting) {
        if (file.endsWith(".zip"))
            QVERIFY(Tree::zipItem(tree.updates(file), QFileInfo(file).completeBaseName()));
        else
            QVERIFY(Tree::write(tree.updates(file), kNew));
    }
    for (const QString &file : installed)
        QVERIFY(Tree::write(tree.install(file.section('=', 0, 0)), file.section('=', 1)));
    MoveFilesWorker::Plan plan;
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(kNew.toUtf8(), QCryptographicHash::Md5).toHex());
    for (const QString &file : planned)
        plan.files.append({file, digest});

    MoveFilesWorker worker;
    QVERIFY(tree.run(worker, plan));
    QVERIFY(worker.succeeded());
    QCOMPARE(worker.missingFromPlan(), missing);
}

void TestMoveFiles::recordedSwapRecovered_data()
{
    QTest::addColumn<QByteArray>("record");      // empty: none
    QTest::addColumn<QStringList>("before");      // below the install folder, each a file or "link -> <root>/target"
    QTest::addColumn<QStringList>("after");

    const QByteArray main = "Main.app\nMain.app.bkp\n";
    QTest::newRow("ended between the two moves: the backup goes back")
        << main << QStringList{"Main.app.bkp/old"} << QStringList{"Main.app/old"};
    QTest::newRow("ended after the second move: the backup goes")
        << main << QStringList{"Main.app/new", "Main.app.bkp/old"} << QStringList{"Main.app/new"};
    QTest::newRow("ended before the first move: nothing to do")
        << main << QStringList{"Main.app/old"} << QStringList{"Main.app/old"};
    QTest::newRow("an item in a folder")
        << QByteArray("Plugins/P.app\nPlugins/P.app.bkp\n") << QStringList{"Plugins/P.app.bkp/old", "Plugins/x"}
        << QStringList{"Plugins/P.app/old", "Plugins/x"};
    // Only what a swap of the launcher's wrote is acted on.
    QTest::newRow("a record that climbs out is dropped untouched")
        << QByteArray("../outside\n../outside.bkp\n") << QStringList{"Main.app/new", "Main.app.bkp/old"}
        << QStringList{"Main.app.bkp/old", "Main.app/new"};
    QTest::newRow("a record that climbs out and back in is dropped untouched")
        << QByteArray("Main.app/../Other.app\nMain.app/../Other.app.bkp\n")
        << QStringList{"Main.app/new", "Other.app.bkp/old"} << QStringList{"Main.app/new", "Other.app.bkp/old"};
    QTest::newRow("a record whose backup is no backup of the item is dropped untouched")
        << QByteArray("Main.app\nOther\n") << QStringList{"Main.app/new", "Other/old"}
        << QStringList{"Main.app/new", "Other/old"};
    QTest::newRow("a record whose second line is no backup of the item leaves the backup alone")
        << QByteArray("Main.app\nOther\n") << QStringList{"Main.app.bkp/old", "Other/old"}
        << QStringList{"Main.app.bkp/old", "Other/old"};
    QTest::newRow("a record through a link that leads out is dropped untouched")
        << QByteArray("zz/outside\nzz/outside.bkp\n") << QStringList{"Main.app/new", "zz -> <root>/_Updates"}
        << QStringList{"Main.app/new", "zz -> <root>/_Updates"};
    QTest::newRow("no record: a backup is left for the next swap")
        << QByteArray() << QStringList{"Main.app/new", "Main.app.bkp/old"}
        << QStringList{"Main.app.bkp/old", "Main.app/new"};
}

void TestMoveFiles::recordedSwapRecovered()
{
    QFETCH(QByteArray, record);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    Tree tree;
    QVERIFY(Tree::write(tree.root() + "/_Updates/outside.bkp/keep", kOld));
    for (const QString &file : before) {
        if (file.contains(" -> "))
            QVERIFY(QFile::link(file.section(" -> ", 1).replace("<root>", tree.root()),
                                tree.install(file.section(" -> ", 0, 0))));
        else
            QVERIFY(Tree::write(tree.install(file), file));
    }
    if (!record.isEmpty())
        QVERIFY(Tree::write(tree.updates(".kolvistart-swap"), QString::fromUtf8(record)));
    after.replaceInStrings("<root>", tree.root());

    QVERIFY(ItemSwap(tree.install(), tree.updates()).recover());
    QCOMPARE(treeBelow(tree.install(), {"_updates"}), after);
    QCOMPARE(treeBelow(tree.updates()), QStringList{});
    QCOMPARE(treeBelow(tree.root() + "/_Updates", {"Kolvi Tool"}), QStringList{"outside.bkp/keep"});
    for (const QString &file : after)
        QVERIFY(file.contains(" -> ") || Tree::read(tree.install(file)).endsWith(QFileInfo(file).fileName()));
}

void TestMoveFiles::swapRecordedWhileItRuns()
{
    // Held as the installed item is moved aside: the record names the pair
    // before anything moved, and goes once the backup is gone.
    Tree tree;
    QVERIFY(Tree::zipItem(tree.updates("Plugins/P.app.zip"), "P.app"));
    QVERIFY(Tree::write(tree.install("Plugins/P.app/old"), kOld));
    MvGate gate;
    MoveFilesWorker worker;
    JoinOnExit join(worker, [&] { gate.release(); });
    tree.prepare(worker);
    worker.start();
    QTRY_VERIFY(gate.isHolding());
    QCOMPARE(Tree::read(tree.updates(".kolvistart-swap")), QStringLiteral("Plugins/P.app\nPlugins/P.app.bkp\n"));
    QCOMPARE(Tree::read(tree.install("Plugins/P.app/old")), kOld);
    gate.release();
    QVERIFY(worker.wait(60000));
    QVERIFY(worker.succeeded());
    QCOMPARE(treeBelow(tree.install(), {"_updates"}), QStringList{"Plugins/P.app/Contents/MacOS/tool"});
    QCOMPARE(treeBelow(tree.updates()), QStringList{});
}

void TestMoveFiles::installedModes()
{
    // Modes as an archive or a download may bring them: none of them lands.
    Tree tree;
    const QList<std::pair<QString, int>> packed{{"Main.app/Contents/Resources", 0777},
                                                {"Main.app/Contents/Resources/shared.txt", 0666},
                                                {"Main.app/Contents/MacOS/tool", 04777},
                                                {"Main.app/Contents/Resources/hidden.txt", 0},
                                                {"Main.app/Contents/Locked", 0555},
                                                {"Main.app/Contents/Locked/x", 0444}};
    QVERIFY(Tree::zipItem(tree.updates("Main.app.zip"), "Main.app", {}, [&](const QString &in) {
        for (const auto &[path, mode] : packed) {
            const QString full = in + "/" + path;
            if (!path.endsWith("Resources") && !path.endsWith("Locked") && !Tree::write(full, kNew))
                return false;
            if (path.endsWith("Resources") || path.endsWith("Locked"))
                QDir().mkpath(full);
        }
        // Children first: a folder made read-only takes no more files.
        for (auto it = packed.crbegin(); it != packed.crend(); ++it) {
            if (::chmod(QFile::encodeName(in + "/" + it->first).constData(), mode_t(it->second)) != 0)
                return false;
        }
        return true;
    }));
    QVERIFY(Tree::write(tree.updates("lib/open.txt"), kNew));
    QVERIFY(QFile::setPermissions(tree.updates("lib/open.txt"), QFileDevice::Permissions(0x6666)));
    QVERIFY(Tree::write(tree.install("Main.app/old"), kOld));

    MoveFilesWorker worker;
    QVERIFY(tree.run(worker));
    QVERIFY(worker.succeeded());
    const QList<std::pair<QString, int>> installed{{"Main.app/Contents/Resources", 0755},
                                                   {"Main.app/Contents/Resources/shared.txt", 0644},
                                                   {"Main.app/Contents/MacOS/tool", 0755},
                                                   {"Main.app/Contents/Resources/hidden.txt", 0600},
                                                   {"Main.app/Contents/Locked", 0755},
                                                   {"Main.app/Contents/Locked/x", 0644},
                                                   {"lib/open.txt", 0644}};
    for (const auto &[path, mode] : installed) {
        struct stat status {};
        QCOMPARE(::lstat(QFile::encodeName(tree.install(path)).constData(), &status), 0);
        QCOMPARE(QString::number(status.st_mode & 07777, 8), QString::number(mode, 8) + QString());
    }
}

void TestMoveFiles::durableBeforeInstalledAndBeforeTheEnd()
{
    // What each sync found in place: the downloads' data is synced before
    // any of them takes an installed name, an archive's item before it is
    // swapped in, and everything installed before the worker ends.
    Tree tree;
    QVERIFY(Tree::write(tree.updates("lib/a.jar"), kNew));
    QVERIFY(Tree::zipItem(tree.updates("Main.app.zip"), "Main.app"));
    QVERIFY(Tree::write(tree.install("lib/a.jar"), kOld));
    QVERIFY(Tree::write(tree.install("Main.app/old"), kOld));
    QStringList seen;
    Durability::setHookForTesting([&](const QString &event) {
        if (event.startsWith("volume ") || event.startsWith("file ") || event.startsWith("folder "))
            seen << QStringLiteral("%1: a.jar %2, Main.app %3")
                        .arg(event.section(' ', 0, 0), Tree::read(tree.install("lib/a.jar")),
                             Tree::present(tree.install("Main.app/old")) ? kOld : kNew);
        return true;
    });
    MoveFilesWorker worker;
    const bool ran = tree.run(worker);
    Durability::setHookForTesting({});
    QVERIFY(ran);
    QVERIFY(worker.succeeded());
    // The archive comes first in the listing. The swap's record is written
    // whole (a file and a folder sync) between the item's sync and the swap.
    QCOMPARE(seen, (QStringList{"volume: a.jar old, Main.app old", "volume: a.jar old, Main.app old",
                                "file: a.jar old, Main.app old", "folder: a.jar old, Main.app old",
                                "volume: a.jar new, Main.app new"}));
}

void TestMoveFiles::installedItemSyncedFileByFile()
{
    // Where no sync of the whole volume stands for them (macOS), the item
    // swapped in is synced file by file under its installed name.
    Tree tree;
    QVERIFY(Tree::zipItem(tree.updates("Main.app.zip"), "Main.app"));
    QStringList seen;
    Durability::setVolumeSyncForTesting(false);
    Durability::setHookForTesting([&](const QString &event) {
        seen << event;
        return true;
    });
    MoveFilesWorker worker;
    const bool ran = tree.run(worker);
    Durability::setHookForTesting({});
    Durability::setVolumeSyncForTesting(true);
    QVERIFY(ran);
    QVERIFY(worker.succeeded());
    QVERIFY2(seen.contains("file " + tree.install("Main.app/Contents/MacOS/tool")), qPrintable(seen.join('\n')));
}

KOLVI_TEST_MAIN(TestMoveFiles)
#include "tst_movefiles.moc"
