/*
 * Tests the check phase's worker against install folders built in temporary trees. Each test
 * writes a remote list, and optionally a local list and copies in the install or updates folder.
 * It then runs the worker on its own thread to the end and compares its counts, its download list,
 * its waiting copies and its refused archives, or on failure the dialog and log lines it produced.
 * Copies written with the content "new" match kNewDigest, so such a copy counts as equal to its
 * listed entry.
 */
#include "core/App.h"
#include "platform/formats/Md5.h"
#include "platform/run/Termination.h"
#include "support/TestSupport.h"
#include "updater/CheckFilesWorker.h"

#include <QDeadlineTimer>
#include <QDir>

#include <sys/stat.h>

using namespace TestSupport;

namespace {

// MD5 hex digests of the literal contents "new" and "old", the bytes the tests write into copies.
const QString kNewDigest = QString::fromLatin1(Md5::hex("new"));
const QString kOldDigest = QString::fromLatin1(Md5::hex("old"));
// Listed names carry the "files/mac/" prefix; the worker maps them to paths below the install
// folder, this one to lib/a.jar.
const QString kFileA = QStringLiteral("files/mac/lib/a.jar");

// The name is escaped for XML, but hash and size go in raw, so tests can list sizes such as "n/a"
// or "-5".
QByteArray entryXml(const QString &name, const QString &hash, const QString &size = QStringLiteral("1"))
{
    return QStringLiteral("<file><name>%1</name><hash>%2</hash><size>%3</size></file>")
        .arg(name.toHtmlEscaped(), hash, size)
        .toUtf8();
}

QByteArray listXml(const QByteArray &entries)
{
    // Wraps the entries in a list with a fixed build number.
    return "<list><build>7</build><files>" + entries + "</files></list>";
}

// An install folder with its updates folder; the check reads the lists from
// there and looks for copies in both.
class Tree : public InstallFolder {
public:
    // Creating the updates folder up front lets tests write the lists into it without making
    // folders first.
    Tree() { QDir().mkpath(filePath(QStringLiteral("_updates"))); }

    // The remote list, the local list, the updates folder, the install folder and the platform
    // name, in that order; the platform "mac" matches the "files/mac/" prefix of the listed names.
    CheckFilesWorker::Inputs inputs() const
    {
        return {filePath(QStringLiteral("_updates/remote.xml")), filePath(QStringLiteral("_updates/local.xml")),
                filePath(QStringLiteral("_updates")), path(), QStringLiteral("mac")};
    }
    void writeRemote(const QByteArray &entries) const { writeFile(QStringLiteral("_updates/remote.xml"), listXml(entries)); }
    void writeLocal(const QByteArray &entries) const { writeFile(QStringLiteral("_updates/local.xml"), listXml(entries)); }
};

// Runs the check on its own thread, as the update window does, to its end.
std::unique_ptr<CheckFilesWorker> runCheck(const Tree &tree)
{
    auto worker = std::make_unique<CheckFilesWorker>();
    worker->setInputs(tree.inputs());
    worker->start();
    // A check that has not ended within 60 seconds aborts the whole test binary instead of hanging
    // it.
    if (!worker->wait(QDeadlineTimer(60000)))
        qFatal("the check did not end");
    return worker;
}

// Listed names in list order, the form in which the tests compare download lists.
QStringList listedNames(const FileList::DownloadList &list)
{
    QStringList names;
    for (const FileList::DownloadEntry &entry : list)
        names << entry.remoteFileName;
    return names;
}

} // namespace

// The check phase's worker: which entries are compared and counted, which
// are listed for download, and how its errors reach the user.
class TestCheckFiles : public QObject {
    Q_OBJECT
private slots:
    void countsAndSkippedEntries_data();
    void countsAndSkippedEntries();
    void comparison_data();
    void comparison();
    void copiesThatAreNoPlainFiles_data();
    void copiesThatAreNoPlainFiles();
    void downloadEntries();
    void listOrderWithManyCopies();
    void noEntries_data();
    void noEntries();
    void errorReachesHandler_data();
    void errorReachesHandler();
    void refusedArchives_data();
    void refusedArchives();
    void filesInsideAnArchivesItem_data();
    void filesInsideAnArchivesItem();
};

// Ten entries are listed, with special at position; compared says whether the worker counts and
// fetches it, and outsideTree whether it is dropped with a "skipped" log line.
void TestCheckFiles::countsAndSkippedEntries_data()
{
    QTest::addColumn<QString>("special");
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("compared");
    QTest::addColumn<bool>("outsideTree");

    QTest::newRow("nothing skipped") << "files/mac/lib/x.jar" << 4 << true << false;
    // .DS_Store and quentavilo/uploader.xml are left out wherever they sit and in any letter case,
    // without a log line.
    QTest::newRow(".DS_Store fifth") << "files/mac/sub/.DS_Store" << 4 << false << false;
    QTest::newRow(".DS_Store last") << "files/mac/sub/.DS_Store" << 9 << false << false;
    QTest::newRow(".DS_Store as the whole name") << ".DS_Store" << 4 << false << false;
    QTest::newRow("uploader.xml in quentavilo, nothing above") << "quentavilo/uploader.xml" << 4 << false << false;
    QTest::newRow("Vorpek.zip in capitals") << "files/mac/VORPEK.ZIP" << 4 << false << false;
    // An empty name is left out silently as well.
    QTest::newRow("empty name") << "" << 4 << false << false;
    QTest::newRow("uploader.xml in quentavilo, any case") << "files/mac/Quentavilo/UPLOADER.xml" << 4 << false << false;
    // uploader.xml is left out only inside a folder named exactly quentavilo, in any case.
    QTest::newRow("uploader.xml elsewhere") << "files/mac/other/uploader.xml" << 4 << true << false;
    QTest::newRow("folder merely ending in quentavilo") << "files/mac/xquentavilo/uploader.xml" << 4 << true << false;
    QTest::newRow("launcher archive") << "files/mac/KolviStart.app.zip" << 4 << true << false;
    // From here on, rows with outsideTree map to the platform folder itself, to a path outside it,
    // to a last level of ".", or to the launcher's own files and work areas, and each is skipped
    // with a log line.
    QTest::newRow("platform folder itself") << "files/mac/" << 4 << false << true;
    QTest::newRow("obsolete") << "files/mac/old/Obsolete_a.jar" << 4 << false << true;
    QTest::newRow("parent level") << "files/mac/lib/../../../outside.txt" << 4 << false << true;
    // Where "mv" to the install folder joined with the mapped path would put it.
    QTest::newRow("leading slash, below the install folder") << "/etc/hosts" << 4 << true << false;
    // A doubled slash after the prefix is still compared, here as the last entry.
    QTest::newRow("doubled slash after mapping") << "files/mac//etc/hosts" << 9 << true << false;
    QTest::newRow("a last level of its own") << "files/mac/lib/." << 4 << false << true;
    // Names of the launcher's own files in the updates folder.
    QTest::newRow("the local build file") << "files/mac/Build.TXT" << 4 << false << true;
    QTest::newRow("the remote list") << "files/mac/remote.xml" << 4 << false << true;
    QTest::newRow("the local list") << "files/mac/LOCAL.xml" << 4 << false << true;
    QTest::newRow("an unfinished download") << "files/mac/lib/a.jar.kolvistart-partial" << 4 << false << true;
    QTest::newRow("in an unfinished folder") << "files/mac/lib.kolvistart-partial/a.jar" << 4 << false << true;
    QTest::newRow("in the staging folder") << "files/mac/.kolvistart-unpacking/Main.app/x" << 4 << false << true;
    // Names of the launcher's files count as its own only directly below the platform folder;
    // deeper down they are ordinary entries.
    QTest::newRow("a build file deeper down") << "files/mac/lib/build.txt" << 4 << true << false;
    QTest::newRow("in a folder named like a list") << "files/mac/local.xml/a.jar" << 4 << true << false;
}

void TestCheckFiles::countsAndSkippedEntries()
{
    QFETCH(QString, special);
    QFETCH(int, position);
    QFETCH(bool, compared);
    QFETCH(bool, outsideTree);
    Tree tree;
    QStringList names;
    QByteArray entries;
    // No copies exist and every digest is non-empty, so each compared entry ends up in the
    // download list.
    for (int i = 0; i < 10; ++i) {
        names << (i == position ? special : QStringLiteral("files/mac/lib/f%1.jar").arg(i));
        entries += entryXml(names.last(), kNewDigest);
    }
    tree.writeRemote(entries);

    LogCapture log;
    const auto worker = runCheck(tree);
    QVERIFY(worker->succeeded());
    QCOMPARE(worker->totEntries(), 10);
    // The bar shows the share reached when the last entry was started.
    QCOMPARE(worker->progress(), compared ? 10 : 9);
    // When the skipped entry is the last one, the percentage is expected to reach 100 although
    // progress stays at 9; a skip anywhere else leaves 90.
    QCOMPARE(worker->percentage(), compared || position == 9 ? 100 : 90);

    QStringList expected = names;
    if (!compared)
        expected.removeAt(position);
    // Skipped entries are dropped from the list without changing the order of the rest.
    QCOMPARE(worker->downloadCount(), expected.size());
    QCOMPARE(listedNames(worker->takeDownloadList()), expected);

    const QStringList skipLines = log.lines().filter(QStringLiteral("CheckFiles: skipped"));
    QCOMPARE(skipLines.size(), outsideTree ? 1 : 0);
    // The log line ends with the listed name as given, before any mapping.
    if (outsideTree)
        QVERIFY(skipLines[0].endsWith(QStringLiteral(": ") + special));
}

// Each row sets the installed copy, the waiting copy and local.xml (a null value writes nothing),
// the listed digest, and whether the entry is expected among the downloads or among the waiting
// copies.
void TestCheckFiles::comparison_data()
{
    QTest::addColumn<QByteArray>("installed");
    QTest::addColumn<QByteArray>("waiting");
    QTest::addColumn<QByteArray>("localList");
    QTest::addColumn<QString>("hash");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("waitingFound");

    const QByteArray none;
    // The record's name in capitals still matches the listed lower-case name.
    const QByteArray recordNew = entryXml(QStringLiteral("FILES/MAC/LIB/A.JAR"), kNewDigest);
    const QByteArray recordOld = entryXml(kFileA, kOldDigest);
    QTest::newRow("installed copy equal") << QByteArray("new") << none << none << kNewDigest << false << false;
    QTest::newRow("listed digest in capitals") << QByteArray("new") << none << none << kNewDigest.toUpper() << false
                                               << false;
    QTest::newRow("installed copy differs") << QByteArray("old") << none << none << kNewDigest << true << false;
    // An equal waiting copy wins over a differing installed one and is reported as waiting, not
    // fetched.
    QTest::newRow("waiting copy before older installed one")
        << QByteArray("old") << QByteArray("new") << none << kNewDigest << false << true;
    // A waiting copy that differs is the one judged, not the equal installed copy, so the entry is
    // fetched.
    QTest::newRow("waiting copy differs, installed one equal")
        << QByteArray("new") << QByteArray("old") << none << kNewDigest << true << false;
    QTest::newRow("installed copy before local.xml") << QByteArray("old") << none << recordNew << kNewDigest << true
                                                     << false;
    // Without any copy, the local.xml record decides.
    QTest::newRow("no copy, local.xml records digest") << none << none << recordNew << kNewDigest << false << false;
    QTest::newRow("no copy, local.xml records another") << none << none << recordOld << kNewDigest << true << false;
    QTest::newRow("no copy, first record of a name counts")
        << none << none << recordOld + recordNew << kNewDigest << true << false;
    // A record without a name is skipped with a log line containing "archive", and the records
    // after it still count.
    QTest::newRow("no copy, record after one without name")
        << none << none << "<archive><hash>x</hash></archive>" + recordNew << kNewDigest << false << false;
    QTest::newRow("no copy, no record") << none << none << none << kNewDigest << true << false;
    // With no copy, no record and an empty listed digest, nothing is fetched.
    QTest::newRow("no copy, no record, empty listed digest") << none << none << none << QString() << false << false;
}

void TestCheckFiles::comparison()
{
    QFETCH(QByteArray, installed);
    QFETCH(QByteArray, waiting);
    QFETCH(QByteArray, localList);
    QFETCH(QString, hash);
    QFETCH(bool, listed);
    QFETCH(bool, waitingFound);
    Tree tree;
    // isNull, not isEmpty: a null array in a row means no file at all.
    if (!installed.isNull())
        tree.writeFile(QStringLiteral("lib/a.jar"), installed);
    if (!waiting.isNull())
        tree.writeFile(QStringLiteral("_updates/lib/a.jar"), waiting);
    if (!localList.isNull())
        tree.writeLocal(localList);
    tree.writeRemote(entryXml(kFileA, hash));

    LogCapture log;
    const auto worker = runCheck(tree);
    QVERIFY(worker->succeeded());
    QCOMPARE(worker->progress(), 1);
    const QList<FileList::VerifiedFile> waitingFiles = worker->takeWaitingDownloads();
    QCOMPARE(waitingFiles.size(), waitingFound ? 1 : 0);
    if (waitingFound)
        QCOMPARE(std::tie(waitingFiles[0].localPath, waitingFiles[0].hash), std::tie("lib/a.jar", hash));
    QCOMPARE(listedNames(worker->takeDownloadList()), listed ? QStringList{kFileA} : QStringList());
    if (localList.startsWith("<archive>"))
        QVERIFY(log.lines().contains(QStringLiteral("archive")));
}

// Every kind except a link that stays inside the tree is expected to be ignored as a copy, so the
// entry is fetched.
void TestCheckFiles::copiesThatAreNoPlainFiles_data()
{
    QTest::addColumn<QString>("where"); // below the install folder
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("listed");

    for (const QString where : {"lib/a.jar", "_updates/lib/a.jar"}) {
        const QString tag = where.startsWith("_updates") ? "waiting copy " : "installed copy ";
        QTest::newRow(qPrintable(tag + "is a pipe")) << where << "fifo" << true;
        // A kind that is none of the named ones is used as the link target itself, here a device.
        QTest::newRow(qPrintable(tag + "links to a device")) << where << "/dev/zero" << true;
        QTest::newRow(qPrintable(tag + "links out of the tree")) << where << "outside" << true;
        QTest::newRow(qPrintable(tag + "links nowhere")) << where << "nowhere" << true;
        QTest::newRow(qPrintable(tag + "is a folder")) << where << "folder" << true;
    }
    // Bundles link inside themselves (Versions/Current): such a copy is read.
    QTest::newRow("installed copy links inside the tree") << "lib/a.jar" << "inside" << false;
}

void TestCheckFiles::copiesThatAreNoPlainFiles()
{
    QFETCH(QString, where);
    QFETCH(QString, kind);
    QFETCH(bool, listed);
    Tree tree;
    // A file holding "new" outside the tree: following the "outside" link would find the listed
    // digest, so a fetch shows the link is not followed.
    QTemporaryDir outside;
    QFile same(outside.filePath("same"));
    QVERIFY(same.open(QIODevice::WriteOnly) && same.write("new") == 3);
    same.close();
    // The target of the "inside" link, holding the listed content.
    tree.writeFile(QStringLiteral("lib/real.jar"), "new");
    const QString copy = tree.filePath(where);
    QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(copy).constData(), 0600), 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(copy + "/inside"));
    else if (kind == "outside")
        QVERIFY(QFile::link(same.fileName(), copy));
    else if (kind == "inside")
        QVERIFY(QFile::link(tree.filePath("lib/real.jar"), copy));
    else if (kind == "nowhere")
        QVERIFY(QFile::link(tree.filePath("lib/none.jar"), copy));
    else
        QVERIFY(QFile::link(kind, copy));
    // What local.xml says never stands in for a copy that is there.
    tree.writeLocal(entryXml(kFileA, kNewDigest));
    tree.writeRemote(entryXml(kFileA, kNewDigest));

    const auto worker = runCheck(tree);
    QVERIFY(worker->succeeded());
    // No row produces a waiting copy.
    QVERIFY(worker->takeWaitingDownloads().isEmpty());
    QCOMPARE(listedNames(worker->takeDownloadList()), listed ? QStringList{kFileA} : QStringList());
}

void TestCheckFiles::downloadEntries()
{
    Tree tree;
    tree.writeFile(QStringLiteral("lib/same.jar"), "new");
    const QString upper = kOldDigest.toUpper();
    // Sizes: a decimal is cut to its whole part, a non-number reads as 0 and a negative number is
    // kept. lib/same.jar is installed equal and left out, and kFileA, listed twice, is fetched
    // twice.
    tree.writeRemote(entryXml(kFileA, kNewDigest, QStringLiteral("1048576.9"))
                     + entryXml(QStringLiteral("files/mac/lib/same.jar"), kNewDigest, QStringLiteral("99"))
                     + entryXml(QStringLiteral("files/mac/neg.bin"), upper, QStringLiteral("-5"))
                     + entryXml(QStringLiteral("files/mac/empty.txt"), kNewDigest, QStringLiteral("n/a"))
                     + entryXml(kFileA, kNewDigest, QStringLiteral("7")));

    const auto worker = runCheck(tree);
    QVERIFY(worker->succeeded());
    // All five entries are compared, and one of them is found equal.
    QCOMPARE(worker->progress(), 5);
    QCOMPARE(worker->downloadCount(), 4);
    // A negative listed size is kept with its entry but adds nothing.
    QCOMPARE(worker->totDownloadSize(), 1048576 + 7);

    const FileList::DownloadList list = worker->takeDownloadList();
    const QList<std::tuple<QString, qint64, QString>> expected{{kFileA, 1048576, kNewDigest},
                                                               {QStringLiteral("files/mac/neg.bin"), -5, upper},
                                                               {QStringLiteral("files/mac/empty.txt"), 0, kNewDigest},
                                                               {kFileA, 7, kNewDigest}};
    QCOMPARE(list.size(), expected.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Each entry keeps the listed digest as written, capitals included.
        QCOMPARE(std::tie(list[i].remoteFileName, list[i].remoteFileSize, list[i].remoteFileHash), expected[i]);
        QVERIFY(list[i].destFileName.isEmpty());
        // Mapped once, here: the downloads take the place as it is.
        QCOMPARE(list[i].localPath, std::get<0>(expected[i]).mid(QStringLiteral("files/mac/").size()));
    }
    // Handed over once.
    QVERIFY(worker->takeDownloadList().isEmpty());
}

void TestCheckFiles::listOrderWithManyCopies()
{
    // Far more local copies than are digested at once: the list keeps the
    // order of the remote list whatever order the digests end in.
    Tree tree;
    QByteArray entries;
    QStringList expected;
    for (int i = 0; i < 300; ++i) {
        const QString name = QStringLiteral("files/mac/data/f%1.bin").arg(i);
        // Contents of varied length, up to 5000 repetitions, make the digests finish at different
        // times; i=3 gives "3" repeated 112 times.
        const QByteArray content = QByteArray::number(i).repeated(1 + (i * 37) % 5000);
        // Every seventh copy waits in the updates folder instead of the install folder.
        tree.writeFile(i % 7 == 0 ? QStringLiteral("_updates/data/f%1.bin").arg(i) : QStringLiteral("data/f%1.bin").arg(i),
                       content);
        // Every third entry lists a wrong digest and is expected in the download list, in order;
        // the others list their copy's own digest.
        const bool differs = i % 3 == 0;
        entries += entryXml(name, differs ? kOldDigest : QString::fromLatin1(Md5::hex(content)));
        if (differs)
            expected << name;
    }
    tree.writeRemote(entries);

    const auto worker = runCheck(tree);
    QVERIFY(worker->succeeded());
    QCOMPARE(worker->progress(), 300);
    // Equal copies in the updates folder, such as f7, are reported as waiting.
    QVERIFY(!worker->takeWaitingDownloads().isEmpty());
    QCOMPARE(listedNames(worker->takeDownloadList()), expected);
}

// Remote lists that hold no readable entry: each must end as a success with nothing to do, not as
// an error.
void TestCheckFiles::noEntries_data()
{
    QTest::addColumn<QByteArray>("remote");
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("error page") << QByteArray("<html><body>502 Bad Gateway</body></html>");
    QTest::newRow("truncated") << QByteArray("<list><build>7</build><files><file><name>a");
    QTest::newRow("files without entries") << QByteArray("<list><build>7</build><files/></list>");
}

void TestCheckFiles::noEntries()
{
    QFETCH(QByteArray, remote);
    Tree tree;
    // The missing row writes no remote.xml at all.
    if (!remote.isNull())
        tree.writeFile(QStringLiteral("_updates/remote.xml"), remote);

    const auto worker = runCheck(tree);
    QVERIFY(worker->succeeded());
    QCOMPARE(worker->totEntries(), 0);
    QCOMPARE(worker->progress(), 0);
    // With no entries the percentage is 0, not 100.
    QCOMPARE(worker->percentage(), 0);
    QCOMPARE(worker->totDownloadSize(), 0);
    QVERIFY(worker->takeDownloadList().isEmpty());
}

// A malformed entry in either list, wherever it stands among good ones, fails the whole check;
// cause is the log line naming the missing element.
void TestCheckFiles::errorReachesHandler_data()
{
    QTest::addColumn<QByteArray>("remote");
    QTest::addColumn<QByteArray>("localList");
    QTest::addColumn<QString>("cause"); // the debug log's line

    const QByteArray good = entryXml(QStringLiteral("files/mac/lib/good.jar"), kNewDigest);
    const QString without = QStringLiteral("Unexpected error: File list entry without ");
    QTest::newRow("entry without hash")
        << good + "<file><name>n</name><size>1</size></file>" + good << QByteArray() << without + "hash";
    QTest::newRow("entry without name")
        << good + "<file><hash>h</hash><size>1</size></file>" << QByteArray() << without + "name";
    QTest::newRow("entry without size")
        << "<file><name>n</name><hash>h</hash></file>" + good << QByteArray() << without + "size";
    // An empty name, which would otherwise be skipped, still fails when its hash is missing.
    QTest::newRow("empty name, no hash")
        << "<file><name></name><size>1</size></file>" + good << QByteArray() << without + "hash";
    QTest::newRow("local.xml record without hash")
        << good + entryXml(kFileA, kNewDigest) << QByteArray("<file><name>files/mac/lib/a.jar</name></file>")
        << without + "hash";
}

void TestCheckFiles::errorReachesHandler()
{
    QFETCH(QByteArray, remote);
    QFETCH(QByteArray, localList);
    QFETCH(QString, cause);
    Tree tree;
    // good.jar is installed equal, so only the malformed entry can decide the outcome.
    tree.writeFile(QStringLiteral("lib/good.jar"), "new");
    tree.writeRemote(remote);
    if (!localList.isNull())
        tree.writeLocal(localList);

    // Both recorders are set up before the run so that they catch what the failure produces.
    DialogRecorder dialogs;
    LogCapture log;
    const auto worker = runCheck(tree);
    QVERIFY(worker->failed());
    QVERIFY(!worker->succeeded());
    QVERIFY(worker->takeDownloadList().isEmpty());
    // Shown on the main thread, which then ends the run with 0.
    QTRY_COMPARE(dialogs.messages.size(), 1);
    // The dialog is checked only for the general unexpected-error text; the specific cause is
    // looked for in the log.
    QVERIFY(dialogs.messages[0].startsWith(App::unexpectedErrorText({})));
    QVERIFY2(log.lines().contains(cause), qPrintable(log.lines().join('\n')));
    QCOMPARE(Termination::recordedEnd(), 0);
}

// A refusal record is a line made of a digest, a tab and the archive's path below the install
// folder; it holds only at the digest listed now.
void TestCheckFiles::refusedArchives_data()
{
    QTest::addColumn<QByteArray>("record"); // the refusals the install remembered
    QTest::addColumn<bool>("refused");       // neither fetched nor counted as waiting

    const QByteArray newDigest = kNewDigest.toUtf8();
    QTest::newRow("refused at the digest listed now")
        << QByteArray(newDigest + "\tplugins/P.app.zip\n") << true;
    QTest::newRow("letter case of name and digest aside")
        << QByteArray(newDigest.toUpper() + "\tPlugins/p.APP.zip\n") << true;
    QTest::newRow("refused at another digest: judged again")
        << QByteArray(kOldDigest.toUtf8() + "\tplugins/P.app.zip\n") << false;
    QTest::newRow("another archive refused")
        << QByteArray(newDigest + "\tplugins/Q.app.zip\n") << false;
}

void TestCheckFiles::refusedArchives()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, refused);
    Tree tree;
    // The refused archive waits in the updates folder with its listed digest.
    tree.writeFile(QStringLiteral("_updates/plugins/P.app.zip"), "new");
    // The refusals are kept in a file with a fixed name in the updates folder.
    tree.writeFile(QStringLiteral("_updates/.kolvistart-refused"), record);
    tree.writeRemote(entryXml(QStringLiteral("files/mac/plugins/P.app.zip"), kNewDigest)
                     + entryXml(QStringLiteral("files/mac/lib/b.jar"), kNewDigest));

    const auto worker = runCheck(tree);
    QVERIFY(worker->succeeded());
    // Both entries are compared, the refused one included.
    QCOMPARE(worker->progress(), 2);
    QCOMPARE(worker->refusedCount(), refused ? 1 : 0);
    QCOMPARE(worker->takeRefusedArchives(), refused ? QStringList{"plugins/P.app.zip"} : QStringList{});
    QStringList waiting;
    for (const FileList::VerifiedFile &file : worker->takeWaitingDownloads())
        waiting << file.localPath;
    // A refusal at another digest leaves the equal copy counted as waiting.
    QCOMPARE(waiting, refused ? QStringList{} : QStringList{"plugins/P.app.zip"});
    // lib/b.jar has no copy and is always fetched, so a refusal touches only its own archive.
    QCOMPARE(listedNames(worker->takeDownloadList()), QStringList{"files/mac/lib/b.jar"});
}

// Main.app.zip stands for the item Main.app, and how that archive stands decides whether the files
// listed inside Main.app are fetched along with it.
void TestCheckFiles::filesInsideAnArchivesItem_data()
{
    QTest::addColumn<QString>("archive"); // how the listed archive stands
    QTest::addColumn<QStringList>("fetched");

    const QString main = QStringLiteral("files/mac/Main.app/Contents/MacOS/main");
    const QString zip = QStringLiteral("files/mac/Main.app.zip");
    const QString resource = QStringLiteral("files/mac/Main.app/Contents/Resources/r");
    // An archive inside the item, installed already: its item goes with the swap too.
    const QString plugin = QStringLiteral("files/mac/Main.app/Contents/Plugins/P.app.zip");
    QTest::newRow("to be fetched: what its swap replaces is fetched too, in list order")
        << "differs" << QStringList{main, zip, plugin, resource};
    // A waiting archive is not fetched, but the files of its item still are, except w, which
    // already waits.
    QTest::newRow("waiting in the updates folder") << "waiting" << QStringList{main, plugin, resource};
    // An archive recorded in local.xml, or refused at this digest, fetches nothing of its item.
    QTest::newRow("installed already") << "recorded" << QStringList{};
    QTest::newRow("refused at the digest listed now") << "refused" << QStringList{};
}

void TestCheckFiles::filesInsideAnArchivesItem()
{
    QFETCH(QString, archive);
    QFETCH(QStringList, fetched);
    Tree tree;
    // Each plain file is installed with its listed digest; w waits already.
    for (const QString &file : {"Main.app/Contents/MacOS/main", "Main.app/Contents/Resources/r", "Main.application/x",
                                "lib/a.jar", "_updates/Main.app/Contents/Resources/w"})
        tree.writeFile(file, "new");
    const QString zip = QStringLiteral("files/mac/Main.app.zip");
    if (archive == "waiting")
        tree.writeFile(QStringLiteral("_updates/Main.app.zip"), "new");
    const QString plugin = QStringLiteral("files/mac/Main.app/Contents/Plugins/P.app.zip");
    // The plugin archive is always recorded as installed; Main.app.zip is recorded only in the
    // "recorded" row.
    tree.writeLocal(entryXml(plugin, kNewDigest) + (archive == "recorded" ? entryXml(zip, kNewDigest) : QByteArray()));
    if (archive == "refused")
        tree.writeFile(QStringLiteral("_updates/.kolvistart-refused"), kNewDigest.toUtf8() + "\tMain.app.zip\n");
    // Main.application/x shares the prefix but lies outside the item, so it is never fetched, and
    // lib/a.jar has no link to the item at all.
    tree.writeRemote(entryXml(QStringLiteral("files/mac/Main.app/Contents/MacOS/main"), kNewDigest)
                     + entryXml(QStringLiteral("files/mac/Main.application/x"), kNewDigest)
                     + entryXml(zip, kNewDigest)
                     + entryXml(QStringLiteral("files/mac/Main.app/Contents/Resources/w"), kNewDigest)
                     + entryXml(QStringLiteral("files/mac/lib/a.jar"), kNewDigest) + entryXml(plugin, kNewDigest)
                     + entryXml(QStringLiteral("files/mac/Main.app/Contents/Resources/r"), kNewDigest));

    const auto worker = runCheck(tree);
    QVERIFY(worker->succeeded());
    QCOMPARE(listedNames(worker->takeDownloadList()), fetched);
    QCOMPARE(worker->downloadCount(), fetched.size());
    QStringList waiting;
    for (const FileList::VerifiedFile &file : worker->takeWaitingDownloads())
        waiting << file.localPath;
    // w stays waiting in every row and is never fetched.
    QVERIFY(waiting.contains("Main.app/Contents/Resources/w"));
}

KOLVI_TEST_MAIN(TestCheckFiles)
#include "tst_checkfiles.moc"
