#include "UpdateRuns.h"

#include "core/App.h"

#include "support/KillPoints.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

using namespace TestSupport;
using namespace UpdateRuns;

// One update, B1 to B2, killed at each change it makes to the install folder
// that matters: the main program's bundle swapped in from an archive, a plain
// file replaced, a new one in a new folder, the bookkeeping. Right after the
// kill the tree is the old build, or holds only new files that were whole;
// the next run, offline, opens the main program with nothing missing; the run
// after it, online, finishes the update.
class TestKillPoints : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killedDuringSwap_data();
    void killedDuringSwap();
    void killedOutsideSwap_data();
    void killedOutsideSwap();
    void durableBeforeRecorded();

private:
    // Installed: the tree and the list are the new release's, but a run with
    // nothing to fetch records no build, so the build stays the old one and
    // the next start asks again.
    enum class Moment { RightAfterKill, AfterNextRun, Installed, Finished };

    void addRows();
    void killAndRecover();
    // B1 installed, B2 published.
    void prepare(const LauncherRun &run) const;
    // The calls of one update run that nothing kills, made once.
    const QList<KillPoints::Call> &cleanRun();
    [[nodiscard]] QStringList faultsOfTree(const LauncherRun &run, Moment moment) const;

    std::unique_ptr<XvfbDisplay> m_x;
    std::unique_ptr<Release> m_release;
    QByteArray m_listB1;
    QByteArray m_listB2;
    std::optional<QList<KillPoints::Call>> m_cleanRun;
};

namespace {

const Tree kOldBundle{{"Contents/MacOS/Kolvi", "old kolvi"}, {"Contents/Resources/res.txt", "old res"}};
const Tree kNewBundle{{"Contents/MacOS/Kolvi", "new kolvi"},
                      {"Contents/Resources/res.txt", "new res"},
                      {"Contents/Resources/more.txt", "more"}};
const QByteArray kOldJar = "old a";
const QByteArray kNewJar = "new a";
const QByteArray kNewFolderJar = "new b";

Tree inBundle(const Tree &bundle)
{
    Tree tree;
    for (auto it = bundle.cbegin(); it != bundle.cend(); ++it)
        tree.insert(QStringLiteral("Kolvi.app/") + it.key(), it.value());
    return tree;
}

// The files below `prefix` of `tree`, relative to it.
Tree below(const Tree &tree, const QString &prefix)
{
    Tree part;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.key().startsWith(prefix + QLatin1Char('/')))
            part.insert(it.key().mid(prefix.size() + 1), it.value());
    }
    return part;
}

bool exists(const LauncherRun &run, const QString &relative)
{
    const QFileInfo info(run.filePath(relative));
    return info.exists() || info.isSymLink();
}

} // namespace

void TestKillPoints::initTestCase()
{
    m_x = std::make_unique<XvfbDisplay>();
    if (!m_x->isRunning())
        QFAIL("Xvfb could not be started: the update question cannot be answered");
    m_release = std::make_unique<Release>();
    QVERIFY(m_release->isListening());
    // The bookkeeping of B1 names the same files at their old digests.
    m_listB1 = remoteList("B1", listEntry("files/mac/Kolvi.app.zip", zipOf(inBundle(kOldBundle)))
                                    + listEntry("files/mac/lib/a.jar", kOldJar));
    m_listB2 = remoteList("B2", m_release->serve("files/mac/Kolvi.app.zip", zipOf(inBundle(kNewBundle)))
                                    + m_release->serve("files/mac/lib/a.jar", kNewJar)
                                    + m_release->serve("files/mac/lib/new/b.jar", kNewFolderJar));
    m_release->publish(m_listB2);
}

void TestKillPoints::prepare(const LauncherRun &run) const
{
    m_release->prepare(run);
    for (auto it = kOldBundle.cbegin(); it != kOldBundle.cend(); ++it)
        run.writeFile(QStringLiteral("Kolvi.app/") + it.key(), it.value());
    run.writeFile(QStringLiteral("lib/a.jar"), kOldJar);
    run.writeFile(QStringLiteral("_updates/build.txt"), "B1");
    run.writeFile(QStringLiteral("_updates/local.xml"), m_listB1);
}

const QList<KillPoints::Call> &TestKillPoints::cleanRun()
{
    if (!m_cleanRun) {
        LauncherRun run;
        prepare(run);
        QTemporaryDir logs;
        const QString log = logs.filePath(QStringLiteral("calls.log"));
        KillPoints::watch(run, log);
        const bool updated = runAnswering(run, *m_x);
        m_cleanRun = KillPoints::readLog(log, run.path());
        const QStringList faults = faultsOfTree(run, Moment::Finished);
        if (!updated || !faults.isEmpty() || m_cleanRun->isEmpty())
            qWarning("The update that nothing kills went wrong:\n%s\ncalls:\n%s", qPrintable(faults.join('\n')),
                     qPrintable(KillPoints::describe(*m_cleanRun)));
    }
    return *m_cleanRun;
}

QStringList TestKillPoints::faultsOfTree(const LauncherRun &run, Moment moment) const
{
    QStringList faults;
    const Tree tree = snapshot(run.path());
    const bool swapRecorded = exists(run, QStringLiteral("_updates/.kolvistart-swap"));
    const QByteArray build = run.readFile(QStringLiteral("_updates/build.txt"));

    const Tree bundle = below(tree, QStringLiteral("Kolvi.app"));
    const Tree backup = below(tree, QStringLiteral("Kolvi.app.bkp"));
    const bool bundleIsNew = bundle == kNewBundle;
    if (!exists(run, QStringLiteral("Kolvi.app"))) {
        // Only a kill between the swap's two renames leaves the bundle away,
        // whole under its backup name and recorded.
        if (moment != Moment::RightAfterKill || backup != kOldBundle || !swapRecorded)
            faults << QStringLiteral("the main program's bundle is missing");
    } else if (bundle != kOldBundle && !bundleIsNew) {
        faults << QStringLiteral("the bundle is neither B1's nor B2's: %1").arg(QStringList(bundle.keys()).join(", "));
    }
    if (exists(run, QStringLiteral("Kolvi.app.bkp")) && (moment != Moment::RightAfterKill || !swapRecorded))
        faults << QStringLiteral("a backup is left without a record of its swap");
    if (moment != Moment::RightAfterKill && swapRecorded)
        faults << QStringLiteral("a swap is still recorded");

    const QByteArray jar = tree.value(QStringLiteral("lib/a.jar"), "<missing>");
    if (jar != kOldJar && jar != kNewJar)
        faults << QStringLiteral("lib/a.jar holds \"%1\"").arg(QString::fromUtf8(jar));
    const QByteArray newJar = tree.value(QStringLiteral("lib/new/b.jar"), "<missing>");
    if (newJar != "<missing>" && newJar != kNewFolderJar)
        faults << QStringLiteral("lib/new/b.jar holds \"%1\"").arg(QString::fromUtf8(newJar));

    // Nothing else in the tree: no archive, no staging or partial name.
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QString &path = it.key();
        const bool known = path.startsWith(QLatin1String("Kolvi.app/")) || path.startsWith(QLatin1String("Kolvi.app.bkp/"))
                           || path == QLatin1String("lib/a.jar") || path == QLatin1String("lib/new/b.jar")
                           || path.startsWith(QLatin1String("_updates/")) || path.startsWith(QLatin1String("Settings/"))
                           || path.startsWith(QLatin1String("KolviStart.app/")) || path == QLatin1String("start.xml");
        if (!known)
            faults << QStringLiteral("not of any build: ") + path;
    }

    const bool wholeNewTree = bundleIsNew && jar == kNewJar && newJar == kNewFolderJar && backup.isEmpty();
    if (build != "B1" && build != "B2")
        faults << QStringLiteral("build.txt holds \"%1\"").arg(QString::fromUtf8(build));
    if (build == "B2" && !wholeNewTree)
        faults << QStringLiteral("B2 is recorded over a tree that is not wholly B2's");
    if (moment == Moment::Installed && (!wholeNewTree || build != "B1"))
        faults << QStringLiteral("the installed update was not left for the next start to ask again");
    if (moment == Moment::Finished && (!wholeNewTree || build != "B2"))
        faults << QStringLiteral("the update was not finished");
    if (moment == Moment::Finished || moment == Moment::Installed) {
        if (run.readFile(QStringLiteral("_updates/local.xml")) != m_listB2)
            faults << QStringLiteral("local.xml is not B2's list");
        const QStringList left = below(tree, QStringLiteral("_updates")).keys();
        if (left != QStringList{"build.txt", "local.xml", "remote.xml"})
            faults << QStringLiteral("left in the updates folder: ") + left.join(", ");
        if (!QFileInfo(run.filePath(QStringLiteral("Kolvi.app/Contents/MacOS/Kolvi"))).isExecutable())
            faults << QStringLiteral("the main program is not executable");
    }
    return faults;
}

void TestKillPoints::addRows()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("after");
}

void TestKillPoints::killedDuringSwap_data()
{
    addRows();
    // The record of the swap, written whole beside its name and renamed.
    QTest::newRow("before the swap is recorded") << "rename" << "" << "_updates/.kolvistart-swap" << false;
    QTest::newRow("swap recorded, nothing moved") << "rename" << "" << "_updates/.kolvistart-swap" << true;
    QTest::newRow("bundle moved aside") << "rename" << "Kolvi.app" << "Kolvi.app.bkp" << true;
    QTest::newRow("new bundle in place") << "rename" << "" << "Kolvi.app" << true;
    QTest::newRow("backup half removed") << "unlink" << "Kolvi.app.bkp/Contents/MacOS/Kolvi" << "" << true;
    QTest::newRow("backup gone, record not") << "unlink" << "_updates/.kolvistart-swap" << "" << false;
    QTest::newRow("record gone, archive not") << "unlink" << "_updates/Kolvi.app.zip" << "" << false;
}

void TestKillPoints::killedDuringSwap()
{
    killAndRecover();
}

void TestKillPoints::killedOutsideSwap_data()
{
    addRows();
    QTest::newRow("last download not yet in place") << "rename" << "" << "_updates/lib/new/b.jar" << false;
    QTest::newRow("archive half unpacked") << "mkdir" << "_updates/.kolvistart-unpacking/Kolvi.app/Contents" << ""
                                           << true;
    QTest::newRow("plain file about to replace") << "rename" << "" << "lib/a.jar" << false;
    QTest::newRow("plain file replaced") << "rename" << "" << "lib/a.jar" << true;
    QTest::newRow("new folder for a new file") << "mkdir" << "lib/new" << "" << true;
    QTest::newRow("list recorded, build not") << "rename" << "" << "_updates/local.xml" << true;
    QTest::newRow("build recorded") << "rename" << "" << "_updates/build.txt" << true;
}

void TestKillPoints::killedOutsideSwap()
{
    killAndRecover();
}

void TestKillPoints::killAndRecover()
{
    QFETCH(QString, kind);
    QFETCH(QString, path);
    QFETCH(QString, target);
    QFETCH(bool, after);
    const QList<KillPoints::Call> &clean = cleanRun();
    const auto point = KillPoints::find(
        clean, kind,
        [&](const KillPoints::Call &call) {
            return (path.isEmpty() || call.path == path) && (target.isEmpty() || call.target == target);
        },
        after);
    QVERIFY2(point, qPrintable(QStringLiteral("No such change in an update run:\n") + KillPoints::describe(clean)));

    LauncherRun killed;
    prepare(killed);
    QTemporaryDir logs;
    KillPoints::killAt(killed, logs.filePath(QStringLiteral("calls.log")), *point);
    QVERIFY(runUntilKilled(killed, *m_x));
    QStringList faults = faultsOfTree(killed, Moment::RightAfterKill);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));

    LauncherRun offline(killed.folder());
    QVERIFY(runOffline(offline));
    QCOMPARE(offline.toolCalls(QStringLiteral("open")), QList<QStringList>{{offline.filePath(QStringLiteral("Kolvi.app"))}});
    faults = faultsOfTree(offline, Moment::AfterNextRun);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));

    LauncherRun online(killed.folder());
    QVERIFY(runAnswering(online, *m_x));
    QCOMPARE(online.toolCalls(QStringLiteral("open")), QList<QStringList>{{online.filePath(QStringLiteral("Kolvi.app"))}});
    // Killed once the list was recorded, the next run finds nothing to fetch:
    // it commits nothing and leaves the build for a later start to ask about.
    const bool onlyBuildLeft = target == QLatin1String("_updates/local.xml") && after;
    faults = faultsOfTree(online, onlyBuildLeft ? Moment::Installed : Moment::Finished);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
}

void TestKillPoints::durableBeforeRecorded()
{
    const QList<KillPoints::Call> &calls = cleanRun();
    QVERIFY(!calls.isEmpty());
    const auto isBookkeeping = [](const KillPoints::Call &call) {
        return call.kind == "rename"
               && QStringList{"_updates/remote.xml", "_updates/local.xml", "_updates/build.txt"}.contains(call.target);
    };
    // Whatever takes a name in the install tree has its data on the disk
    // first: a sync comes between the last change to it in the updates
    // folder and the rename that installs it.
    const auto touches = [](const KillPoints::Call &call, const QString &item) {
        return call.path == item || call.path.startsWith(item + QLatin1Char('/')) || call.target == item;
    };
    qsizetype lastInstalled = -1;
    qsizetype listRecorded = -1;
    qsizetype buildRecorded = -1;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const KillPoints::Call &call = calls[i];
        const bool intoTree = call.kind == "rename" && call.path.startsWith(QLatin1String("_updates/"))
                              && !call.target.startsWith(QLatin1String("_updates/"));
        if (intoTree) {
            // A sync of the volume, or of the item itself.
            bool synced = false;
            for (qsizetype j = i - 1; j >= 0 && !synced; --j) {
                synced = calls[j].kind == "syncfs" || (calls[j].kind == "fsync" && touches(calls[j], call.path));
                if (!synced && touches(calls[j], call.path))
                    break;
            }
            QVERIFY2(synced, qPrintable(QStringLiteral("%1 installed unsynced:\n%2").arg(call.target, KillPoints::describe(calls))));
            lastInstalled = i;
        }
        if (isBookkeeping(call)) {
            // Each bookkeeping name is durable before anything further is
            // recorded: its folder synced right after it.
            QVERIFY2(i + 1 < calls.size() && calls[i + 1].kind == "fsync"
                         && calls[i + 1].path == QLatin1String("_updates"),
                     qPrintable(QStringLiteral("%1 renamed without its folder synced").arg(call.target)));
            if (call.target.endsWith(QLatin1String("local.xml")))
                listRecorded = i;
            if (call.target.endsWith(QLatin1String("build.txt")))
                buildRecorded = i;
        }
    }
    QVERIFY(lastInstalled >= 0);
    QVERIFY2(listRecorded > lastInstalled && buildRecorded > listRecorded, qPrintable(KillPoints::describe(calls)));
    // What was installed is on the disk before the list and the build say so.
    bool syncedBeforeCommit = false;
    for (qsizetype i = lastInstalled + 1; i < listRecorded; ++i)
        syncedBeforeCommit = syncedBeforeCommit || calls[i].kind == "syncfs";
    QVERIFY2(syncedBeforeCommit, qPrintable(KillPoints::describe(calls)));
}

KOLVI_TEST_MAIN(TestKillPoints)
#include "tst_killpoints.moc"
