#include "core/App.h"
#include "platform/Termination.h"
#include "updater/MoveFilesWorker.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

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

    static void write(const QString &path, const QString &content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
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
    static void zipItem(const QString &archive, const QString &item, const QStringList &extra = {},
                        const std::function<void(const QString &)> &prepare = {})
    {
        QTemporaryDir staging;
        const QString in = staging.filePath(QStringLiteral("in"));
        write(in + QLatin1Char('/') + item + QStringLiteral("/Contents/MacOS/tool"), kNew);
        if (prepare)
            prepare(in);
        QDir().mkpath(QFileInfo(archive).path());
        QProcess zip;
        zip.setWorkingDirectory(in);
        zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-qry"), archive, item} + extra);
        QVERIFY(zip.waitForFinished(30000));
        QCOMPARE(zip.exitCode(), 0);
    }

    void run(MoveFilesWorker &worker) const
    {
        worker.setFolders(updates(), install());
        worker.start();
        QVERIFY(worker.wait(60000));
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

QString countLine(int count, int total)
{
    return QStringLiteral("Elaborati n.%1 di %2").arg(count).arg(total);
}

QString processLine(const QString &name)
{
    return QStringLiteral("Elaborazione (installazione/aggiornamento) file ") + name;
}

} // namespace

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
    void failingSwapRolledBack_data();
    void failingSwapRolledBack();
    void unpackFailures_data();
    void unpackFailures();
    void zipSlipRefused_data();
    void zipSlipRefused();
    void oldCopyThatCannotBeDeleted();
    void vanishedFileSkipped();
    void stopAfterCurrentOperation();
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
        Tree::write(tree.updates(file), kNew);
    Tree::write(tree.root() + "/elsewhere/x.txt", kNew);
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
        Tree::write(tree.updates(file), file);
    MkdirGate gate;
    MoveFilesWorker worker;
    worker.setFolders(tree.updates(), tree.install());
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
        Tree::write(tree.updates(file), kNew);
    Tree::write(tree.updates("lib/a.jar"), kNew);
    Tree::write(tree.install("lib/a.jar"), kOld);
    // A download that a killed run left unfinished.
    Tree::write(tree.updates("lib/b.jar.kolvistart-partial"), kNew);

    MoveFilesWorker worker;
    tree.run(worker);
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
        Tree::write(tree.updates(file), kNew);
    MoveFilesWorker worker;
    tree.run(worker);
    QVERIFY(worker.succeeded()); // the window goes on to the commit
    QCOMPARE(worker.total(), 0);
    QCOMPARE(worker.progress(), 0);
    QCOMPARE(worker.statusText(), QString());
    QCOMPARE(worker.progresText(), QString());
    QCOMPARE(QDir(tree.install()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"_updates"});
}

// Runs the worker over a tree whose Main.app.zip cannot be installed: the
// run fails, the message is shown and the program ends with 0.
static void runRefusingMainArchive(const Tree &tree, const DialogRecorder &dialogs, MoveFilesWorker &worker)
{
    tree.run(worker);
    QVERIFY(worker.failed());
    QTRY_COMPARE(dialogs.messages, QStringList{"Errore durante l'elaborazione del file Main.app.zip"});
    QTRY_COMPARE(Termination::recordedEnd(), std::optional<int>(0));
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
    Tree::zipItem(tree.updates(archive), item);
    for (const QString &folder : before)
        Tree::write(tree.install(folder + "/old"), kOld);

    MoveFilesWorker worker;
    tree.run(worker);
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
    // An archiver's metadata folder packed beside the item, and what an
    // earlier unpacking of the same archive left: neither may stop the
    // unpacking, and neither is installed.
    Tree tree;
    Tree::zipItem(tree.updates("Main.app.zip"), "Main.app", {"__MACOSX"},
                  [](const QString &in) { Tree::write(in + "/__MACOSX/Main.app/._tool", "metadata"); });
    Tree::write(tree.updates("__MACOSX/Main.app/._tool"), "left by an earlier run");
    Tree::write(tree.updates("Main.app/Contents/MacOS/stale"), "left by an earlier run");
    Tree::write(tree.install("Main.app/old"), kOld);

    MoveFilesWorker worker;
    tree.run(worker);
    QVERIFY(worker.succeeded());
    QCOMPARE(Tree::read(tree.install("Main.app/Contents/MacOS/tool")), kNew);
    QVERIFY(!Tree::present(tree.install("Main.app/old")));
    QVERIFY(!Tree::present(tree.install("Main.app/Contents/MacOS/stale")));
    QVERIFY(!Tree::present(tree.install("__MACOSX")));
    QVERIFY(!Tree::present(tree.updates("__MACOSX")));
    QVERIFY(!Tree::present(tree.updates("Main.app.zip")));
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
    Tree::write(tree.updates("A.txt"), kNew);
    Tree::zipItem(tree.updates("Main.app.zip"), "Main.app");
    Tree::write(tree.updates("z.txt"), kNew);
    Tree::write(tree.install("Main.app/old"), kOld);
    if (staleBackup)
        Tree::write(tree.install("Main.app.bkp/older"), kOld);
    // An mv that cannot put the unpacked item in place.
    StandInTools tools;
    tools.add("mv", "[ \"$2\" = '" + tree.updates("Main.app").toUtf8() + "' ] && exit 1\n"
                    "PATH=${PATH#*:} exec mv \"$@\"\n");
    DialogRecorder dialogs;

    MoveFilesWorker worker;
    runRefusingMainArchive(tree, dialogs, worker);
    if (QTest::currentTestFailed())
        return;
    // The installed application is back in its place, whole.
    QCOMPARE(Tree::read(tree.install("Main.app/old")), kOld);
    QVERIFY(!Tree::present(tree.install("Main.app/Contents")));
    QVERIFY(!Tree::present(tree.install("Main.app.bkp")));
    QVERIFY(Tree::present(tree.updates("Main.app.zip")));
    // Files before the archive stay installed; nothing after it is touched.
    QCOMPARE(Tree::read(tree.install("A.txt")), kNew);
    QVERIFY(!Tree::present(tree.install("z.txt")));
    QCOMPARE(worker.progress(), 2);
}

void TestMoveFiles::unpackFailures_data()
{
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("archive that cannot be unpacked") << true << "Errore unzip File";
    QTest::newRow("application that cannot be made executable") << false << "Errore chmod";
}

void TestMoveFiles::unpackFailures()
{
    QFETCH(bool, corrupt);
    QFETCH(QString, logLine);
    Tree tree;
    if (corrupt)
        Tree::write(tree.updates("Main.app.zip"), "not an archive");
    else
        Tree::zipItem(tree.updates("Main.app.zip"), "Main.app");
    Tree::write(tree.install("Main.app/old"), kOld);
    StandInTools tools;
    tools.add("chmod", "exit 1\n");
    DialogRecorder dialogs;
    LogCapture log;

    MoveFilesWorker worker;
    runRefusingMainArchive(tree, dialogs, worker);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(log.lines().contains(logLine));
    QCOMPARE(Tree::read(tree.install("Main.app/old")), kOld);
    QVERIFY(Tree::present(tree.updates("Main.app.zip")));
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
    Tree::zipItem(archive, "Main.app", extra, [&](const QString &in) {
        Tree::write(in + "/../escape.txt", kNew);
        Tree::write(in + "/escape.txt", kNew);
        if (!link.isEmpty())
            QVERIFY(QFile::link(linkTarget, in + "/Main.app/" + link));
    });
    if (!escapeName.isEmpty()) {
        QProcess note;
        note.start("zipnote", {"-w", archive});
        note.write("@ escape.txt\n@=" + escapeName.toUtf8() + "\n");
        note.closeWriteChannel();
        QVERIFY(note.waitForFinished(30000));
        QCOMPARE(note.exitCode(), 0);
    }
    Tree::write(tree.install("Main.app/old"), kOld);
    DialogRecorder dialogs;
    LogCapture log;

    MoveFilesWorker worker;
    runRefusingMainArchive(tree, dialogs, worker);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(log.lines().contains("Errore unzip File"));
    QCOMPARE(Tree::read(tree.install("Main.app/old")), kOld);
    QVERIFY(!Tree::present(tree.install("Main.app/Contents")));
    QVERIFY(!Tree::present(tree.updates("Main.app"))); // nothing of it is left to install later
    for (const QString &escaped : {tree.root() + "/escape.txt", tree.install("escape.txt"), tree.updates("escape.txt")})
        QVERIFY2(!Tree::present(escaped), qPrintable(escaped));
}

void TestMoveFiles::oldCopyThatCannotBeDeleted()
{
    Tree tree;
    Tree::write(tree.updates("a.jar"), kNew);
    Tree::write(tree.updates("b.jar"), kNew);
    Tree::write(tree.install("a.jar/inside"), kOld); // a folder where the file goes
    DialogRecorder dialogs;

    MoveFilesWorker worker;
    tree.run(worker);
    QVERIFY(worker.failed()); // the window never goes on to the commit
    QTRY_COMPARE(dialogs.messages.size(), 1);
    QTRY_COMPARE(Termination::recordedEnd(), std::optional<int>(0));
    QVERIFY(!Tree::present(tree.install("b.jar")));
}

// Three plain files in folders of their own; the worker is started and held
// as it makes the first file's folder.
static void startHeldAtFirstOfThree(const Tree &tree, const MkdirGate &gate, MoveFilesWorker &worker)
{
    for (const QString &file : QStringList{"a/1.txt", "b/2.txt", "c/3.txt"})
        Tree::write(tree.updates(file), file);
    worker.setFolders(tree.updates(), tree.install());
    worker.start();
    QTRY_VERIFY(gate.isHolding());
}

void TestMoveFiles::vanishedFileSkipped()
{
    Tree tree;
    MkdirGate gate;
    MoveFilesWorker worker;
    startHeldAtFirstOfThree(tree, gate, worker);
    if (QTest::currentTestFailed())
        return;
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
}

void TestMoveFiles::stopAfterCurrentOperation()
{
    Tree tree;
    MkdirGate gate;
    MoveFilesWorker worker;
    startHeldAtFirstOfThree(tree, gate, worker);
    if (QTest::currentTestFailed())
        return;
    // The stop waits for the operation in progress, which goes on once the
    // stop has been asked for.
    std::unique_ptr<QThread> releaser(QThread::create([&] {
        const QDeadlineTimer deadline(60000);
        while (!worker.isInterruptionRequested() && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        gate.release();
    }));
    releaser->start();
    worker.stopAfterCurrentOperation();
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

KOLVI_TEST_MAIN(TestMoveFiles)
#include "tst_movefiles.moc"
