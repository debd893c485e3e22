#include "core/App.h"
#include "support/FakeWebService.h"
#include "support/LauncherRun.h"
#include "support/TestSupport.h"
#include "UpdateRuns.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

using namespace TestSupport;

// Update runs of the built launcher, answered by keys as a person would, on a
// private X server, against the fake web service on 127.0.0.1.
class TestUpdateRun : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void answeredNo();
    void updateFromB1ToB2();
    void connectionFailureMidFile();
    void escapeDuringSlowDownload();
    void escapeDuringCheck();
    void quitDuringSwap();
    void quitWhileWaiting_data();
    void quitWhileWaiting();

private:
    QByteArray whatWasShown(const LauncherRun &run) const;
    // A launcher with a stored user, its main program and build B1 installed.
    void prepare(LauncherRun &run) const;

    // Serves `content` under the server path `name` and lists it.
    // Starts an update run whose one download, Kolvi.app/Contents/Resources/
    // `name`, the file host answers with `fault`; the question is answered "Si".
    [[nodiscard]] bool startFaultyDownload(LauncherRun &run, const QByteArray &name, const QByteArray &content,
                                           FakeAnswer::Fault fault);
    // After any run: no download left half-written, nothing recorded.
    [[nodiscard]] static bool nothingRecorded(const LauncherRun &run);

    std::unique_ptr<XvfbDisplay> m_x;
    std::unique_ptr<UpdateRuns::Release> m_release;
};

using UpdateRuns::remoteList;

void TestUpdateRun::initTestCase()
{
    m_x = std::make_unique<XvfbDisplay>();
    if (!m_x->isRunning())
        QFAIL("Xvfb could not be started: runs that need a person at the keyboard cannot be shown");
}

void TestUpdateRun::init()
{
    m_release = std::make_unique<UpdateRuns::Release>();
    QVERIFY(m_release->isListening());
}

bool TestUpdateRun::startFaultyDownload(LauncherRun &run, const QByteArray &name, const QByteArray &content,
                                        FakeAnswer::Fault fault)
{
    const QByteArray path = "files/mac/Kolvi.app/Contents/Resources/" + name;
    m_release->publish(remoteList("B2", m_release->serve(path, content)));
    FakeAnswer answer = FakeAnswer::withStatus(200, content);
    answer.fault = fault;
    m_release->service().setPathAnswer("/" + path, answer);
    prepare(run);
    run.start(m_x->display());
    if (m_x->typeInto(XvfbDisplay::messageBox(), {"Return"}))
        return true;
    qWarning("The update question could not be answered.\n%s", whatWasShown(run).constData());
    return false;
}

bool TestUpdateRun::nothingRecorded(const LauncherRun &run)
{
    QStringList wrong;
    const QByteArray build = run.readFile("_updates/build.txt");
    if (build != "B1")
        wrong << QStringLiteral("build.txt holds \"%1\"").arg(QString::fromUtf8(build));
    if (QFileInfo::exists(run.filePath("_updates/local.xml")))
        wrong << QStringLiteral("local.xml was written");
    QDirIterator it(run.filePath("_updates"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(".kolvistart-partial"))
            wrong << QStringLiteral("left half-written: ") + path;
    }
    if (wrong.isEmpty())
        return true;
    qWarning("%s", qPrintable(wrong.join(QLatin1Char('\n'))));
    return false;
}

QByteArray TestUpdateRun::whatWasShown(const LauncherRun &run) const
{
    return (QStringLiteral("windows:\n%1\nlauncher output:\n%2").arg(m_x->describeWindows(), run.debugLog())).toUtf8();
}

void TestUpdateRun::prepare(LauncherRun &run) const
{
    m_release->prepare(run);
    run.makeMainProgram();
    run.writeFile("_updates/build.txt", "B1");
}

void TestUpdateRun::answeredNo()
{
    const QByteArray list = remoteList("B2", UpdateRuns::listEntry("files/mac/Kolvi.app/Contents/Resources/new.txt", "new"));
    m_release->publish(list);
    LauncherRun run;
    prepare(run);
    run.start(m_x->display());

    // Esc presses "No".
    if (!m_x->typeInto(XvfbDisplay::messageBox(), {"Escape"}))
        QFAIL(whatWasShown(run).constData());
    QVERIFY(run.endsWith(0, m_x.get()));
    QCOMPARE(run.toolCalls("open"), QList<QStringList>{{run.filePath("Kolvi.app")}});
    // Only the fresh list was written; nothing was fetched or recorded.
    QCOMPARE(QDir(run.filePath("_updates")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"build.txt", "remote.xml"}));
    QCOMPARE(run.readFile("_updates/remote.xml"), list);
    QCOMPARE(run.readFile("_updates/build.txt"), QByteArray("B1"));
    QVERIFY(!QFileInfo::exists(run.filePath("Kolvi.app/Contents/Resources/new.txt")));
}

void TestUpdateRun::updateFromB1ToB2()
{
    // A helper bundle arrives as an archive and replaces the installed one.
    QTemporaryDir bundle;
    QDir().mkpath(bundle.filePath("Helper.app/Contents/MacOS"));
    {
        QFile binary(bundle.filePath("Helper.app/Contents/MacOS/Helper"));
        QVERIFY(binary.open(QIODevice::WriteOnly));
        binary.write("#!/bin/sh\n");
    }
    QVERIFY(TestSupport::runZip(bundle.path(), {"-q", "-r", "Helper.app.zip", "Helper.app"}));
    QFile archive(bundle.filePath("Helper.app.zip"));
    QVERIFY(archive.open(QIODevice::ReadOnly));

    const QByteArray files = m_release->serve("files/mac/Kolvi.app/Contents/Resources/same.txt", "same")
                             + m_release->serve("files/mac/Kolvi.app/Contents/Resources/changed.txt", "version 2")
                             + m_release->serve("files/mac/Kolvi.app/Contents/Resources/My Docs/read me.txt", "new")
                             + m_release->serve("files/mac/Helper.app.zip", archive.readAll());
    const QByteArray list = remoteList("B2", files);
    m_release->publish(list);

    LauncherRun run;
    prepare(run);
    run.writeFile("Kolvi.app/Contents/Resources/same.txt", "same");
    run.writeFile("Kolvi.app/Contents/Resources/changed.txt", "version 1");
    run.writeFile("Helper.app/Contents/MacOS/Helper", "old helper");
    run.start(m_x->display());

    // Return presses "Si".
    if (!m_x->typeInto(XvfbDisplay::messageBox(), {"Return"}))
        QFAIL(whatWasShown(run).constData());
    QVERIFY(run.endsWith(0, m_x.get()));

    QCOMPARE(run.readFile("Kolvi.app/Contents/Resources/same.txt"), QByteArray("same"));
    QCOMPARE(run.readFile("Kolvi.app/Contents/Resources/changed.txt"), QByteArray("version 2"));
    QCOMPARE(run.readFile("Kolvi.app/Contents/Resources/My Docs/read me.txt"), QByteArray("new"));
    QCOMPARE(run.readFile("Helper.app/Contents/MacOS/Helper"), QByteArray("#!/bin/sh\n"));
    QVERIFY(QFileInfo(run.filePath("Helper.app/Contents/MacOS/Helper")).isExecutable());
    QVERIFY(!QFileInfo::exists(run.filePath("Helper.app.bkp")));
    // The unchanged file was never fetched.
    for (const RecordedRequest &request : m_release->service().requests())
        QVERIFY(!request.path.endsWith("same.txt"));
    QCOMPARE(run.readFile("_updates/build.txt"), QByteArray("B2"));
    QCOMPARE(run.readFile("_updates/local.xml"), list);
    // Every download was moved out; their emptied folders may stay.
    QStringList left;
    QDirIterator it(run.filePath("_updates"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        left << QDir(run.filePath("_updates")).relativeFilePath(it.next());
    left.sort();
    QCOMPARE(left, (QStringList{"build.txt", "local.xml", "remote.xml"}));
    QCOMPARE(run.toolCalls("open"), QList<QStringList>{{run.filePath("Kolvi.app")}});
}

void TestUpdateRun::connectionFailureMidFile()
{
    LauncherRun run;
    QVERIFY(startFaultyDownload(run, "big.dat", QByteArray(64 * 1024, 'x'), FakeAnswer::Fault::Reset));
    // The connection message; Return closes it and the run ends.
    if (!m_x->typeInto(XvfbDisplay::messageBox(), {"Return"}))
        QFAIL(whatWasShown(run).constData());
    QVERIFY(run.endsWith(0, m_x.get()));
    QVERIFY(nothingRecorded(run));
    QVERIFY(!QFileInfo::exists(run.filePath("_updates/Kolvi.app/Contents/Resources/big.dat")));
    QVERIFY(run.toolCalls("open").isEmpty());
}

void TestUpdateRun::escapeDuringSlowDownload()
{
    LauncherRun run;
    QVERIFY(startFaultyDownload(run, "slow.dat", QByteArray(4096, 'y'), FakeAnswer::Fault::Trickle));
    // Once the file is being fetched, Esc presses the stop button.
    QVERIFY(m_release->service().waitForRequests(2));
    if (!m_x->typeInto(XvfbDisplay::byTitle("^Aggiornamento$"), {"Escape"}))
        QFAIL(whatWasShown(run).constData());
    QVERIFY(run.endsWith(0, m_x.get()));
    QVERIFY(nothingRecorded(run));
    QVERIFY(!QFileInfo::exists(run.filePath("_updates/Kolvi.app/Contents/Resources/slow.dat")));
    QVERIFY(run.toolCalls("open").isEmpty());
}

void TestUpdateRun::escapeDuringCheck()
{
    // A big installed file keeps the check busy for seconds: a sparse one,
    // so that it costs no disk space.
    const QByteArray list = remoteList("B2", UpdateRuns::listEntry("files/mac/Kolvi.app/Contents/Resources/huge.bin", "other"));
    m_release->publish(list);
    LauncherRun run;
    prepare(run);
    run.writeFile("Kolvi.app/Contents/Resources/huge.bin", QByteArray());
    QVERIFY(QFile::resize(run.filePath("Kolvi.app/Contents/Resources/huge.bin"), qint64(8) << 30));
    run.start(m_x->display());
    if (!m_x->typeInto(XvfbDisplay::messageBox(), {"Return"}))
        QFAIL(whatWasShown(run).constData());
    // The window shows itself as the check starts; Esc presses the stop button.
    if (!m_x->typeInto(XvfbDisplay::byTitle("^Aggiornamento$"), {"Escape"}))
        QFAIL(whatWasShown(run).constData());
    QVERIFY(run.endsWith(0, m_x.get()));
    // Ended inside the check: nothing was fetched, installed or recorded.
    QCOMPARE(m_release->service().requests().size(), 1);
    QVERIFY(nothingRecorded(run));
    QVERIFY(run.toolCalls("open").isEmpty());
}

void TestUpdateRun::quitDuringSwap()
{
    // The main program's bundle arrives as an archive; an mv of the test's
    // own holds the swap after its first step until the test lets it go.
    QTemporaryDir bundle;
    QVERIFY(QDir().mkpath(bundle.filePath("Kolvi.app/Contents/MacOS")));
    {
        QFile binary(bundle.filePath("Kolvi.app/Contents/MacOS/Kolvi"));
        QVERIFY(binary.open(QIODevice::WriteOnly) && binary.write("new") == 3);
    }
    QVERIFY(TestSupport::runZip(bundle.path(), {"-q", "-r", "Kolvi.app.zip", "Kolvi.app"}));
    QFile archive(bundle.filePath("Kolvi.app.zip"));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    m_release->publish(remoteList("B2", m_release->serve("files/mac/Kolvi.app.zip", archive.readAll())));

    QTemporaryDir tools;
    QFile mv(tools.filePath("mv"));
    QVERIFY(mv.open(QIODevice::WriteOnly));
    mv.write("#!/bin/sh\n"
             "d=$(dirname \"$0\")\n"
             "i=0\n"
             "while [ ! -e \"$d/released\" ] && [ $i -lt 6000 ]; do : > \"$d/held\"; sleep 0.01; i=$((i+1)); done\n"
             "PATH=$(printf '%s' \"$PATH\" | tr ':' '\\n' | grep -vx \"$d\" | paste -sd: -) exec mv \"$@\"\n");
    mv.close();
    QVERIFY(mv.setPermissions(mv.permissions() | QFile::ExeOwner));

    LauncherRun run;
    prepare(run);
    run.writeFile("Kolvi.app/Contents/MacOS/Kolvi", "old");
    run.addStandInTools(tools.path());
    run.start(m_x->display());
    if (!m_x->typeInto(XvfbDisplay::messageBox(), {"Return"}))
        QFAIL(whatWasShown(run).constData());
    // The installed bundle is being moved aside: Quit now.
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(tools.filePath("held")), whatWasShown(run).constData(), 30000);
    if (!m_x->typeInto(XvfbDisplay::byTitle("^Aggiornamento$"), {"ctrl+q"}))
        QFAIL(whatWasShown(run).constData());
    QTRY_VERIFY2_WITH_TIMEOUT(run.debugLog().contains("The install stops after the step in progress"),
                              whatWasShown(run).constData(), 30000);
    QVERIFY(run.isRunning()); // waiting for the swap, not gone in the middle of it
    QFile released(tools.filePath("released"));
    QVERIFY(released.open(QIODevice::WriteOnly));
    released.close();
    QVERIFY(run.endsWith(0, m_x.get()));

    // The swap was finished: the new bundle whole in its place, no backup,
    // nothing unpacked left; the run was not recorded and nothing opened.
    QCOMPARE(run.readFile("Kolvi.app/Contents/MacOS/Kolvi"), QByteArray("new"));
    QVERIFY(!QFileInfo::exists(run.filePath("Kolvi.app.bkp")));
    QVERIFY(!QFileInfo::exists(run.filePath("_updates/.kolvistart-unpacking")));
    QVERIFY(nothingRecorded(run));
    QVERIFY(run.toolCalls("open").isEmpty());
}

void TestUpdateRun::quitWhileWaiting_data()
{
    QTest::addColumn<bool>("onFileList");
    QTest::newRow("file list trickling in") << true;
    QTest::newRow("connectivity test hanging") << false;
}

void TestUpdateRun::quitWhileWaiting()
{
    QFETCH(bool, onFileList);
    // One byte every few seconds: the whole list would take minutes.
    FakeAnswer answer = FakeAnswer::withStatus(200, remoteList("B2", ""));
    answer.fault = FakeAnswer::Fault::Trickle;
    answer.trickleInterval = std::chrono::seconds(5);
    m_release->service().setTaskAnswer("checkUpdates", answer);
    LauncherRun run;
    prepare(run);
    const QString release = run.filePath("release-ping");
    if (!onFileList)
        run.holdTool("ping", release);
    run.start(m_x->display());
    if (onFileList) {
        if (!m_release->service().waitForRequests(1, std::chrono::seconds(30)))
            QFAIL(whatWasShown(run).constData());
        QCOMPARE(m_release->service().requests().first().queryValue("t"), QStringLiteral("checkUpdates"));
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(!run.toolCalls("ping").isEmpty(), whatWasShown(run).constData(), 30000);
    }

    // The splash window is still the one on screen while the launcher waits.
    const bool typed = m_x->typeInto(XvfbDisplay::byTitle("^Start :: "), {"ctrl+q"});
    // Ended by the Quit, not by the answer, the tool or their time limits.
    const bool ended = typed && run.waitForEnd(3000);
    QFile(release).open(QIODevice::WriteOnly);
    if (!ended)
        QFAIL(whatWasShown(run).constData());
    QVERIFY(run.exitedNormally());
    QCOMPARE(run.exitStatus(), 0);
    QCOMPARE(m_release->service().requests().size(), onFileList ? 1 : 0);
    QVERIFY(!QFileInfo::exists(run.filePath("_updates/remote.xml")));
    QVERIFY(run.toolCalls("open").isEmpty());
}

KOLVI_TEST_MAIN(TestUpdateRun)
#include "tst_updaterun.moc"
