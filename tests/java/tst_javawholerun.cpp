#include "JavaTestSupport.h"

#include "core/App.h"
#include "support/FakeWebService.h"
#include "support/LauncherRun.h"
#include "support/TestSupport.h"

using namespace JavaTestSupport;
using namespace TestSupport;

namespace {

const QString kImage = QStringLiteral("_updates/jdk-8u161-macosx-x64.dmg");

// Whether the run went on past the Java check to the update window, which
// asks the web service for the file list.
bool reachedUpdateWindow(const FakeWebService &service)
{
    const QList<RecordedRequest> requests = service.requests();
    return std::any_of(requests.cbegin(), requests.cend(), [](const RecordedRequest &request) {
        return request.queryValue(QStringLiteral("t")) == QStringLiteral("checkUpdates");
    });
}

} // namespace

// The built launcher with a stored user and a connection, on a machine whose
// Java runtime is missing or too old; the question and the installer window
// are answered by keys as a person would.
class TestJavaWholeRun : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void refused_data();
    void refused();
    void installsAndGoesOn();
    void installerReportsError();
    void cancelWhileInstalling();

private:
    // A run whose `java -version` finds no runtime.
    void prepare(LauncherRun &run) const;
    // Starts the run and answers the Java question with `key`.
    [[nodiscard]] bool startAndAnswer(LauncherRun &run, const QString &key);
    QByteArray whatWasShown(const LauncherRun &run) const;

    std::unique_ptr<XvfbDisplay> m_x;
    std::unique_ptr<FakeWebService> m_service;
};

void TestJavaWholeRun::initTestCase()
{
    m_x = std::make_unique<XvfbDisplay>();
}

void TestJavaWholeRun::init()
{
    if (!m_x->isRunning())
        QFAIL("Xvfb could not be started: runs that need a person at the keyboard cannot be shown");
    m_service = std::make_unique<FakeWebService>();
    QVERIFY(m_service->isListening());
    m_service->setPathAnswer("/jdk.dmg", FakeAnswer::withStatus(200, "the installer image"));
    // The installed build is the latest: past the Java check, the update
    // window opens the main program without a question.
    m_service->setTaskAnswer(QStringLiteral("checkUpdates"),
                             FakeAnswer::withStatus(200, "<update><build>B1</build><files/></update>"));
}

void TestJavaWholeRun::cleanup()
{
    m_service.reset();
}

void TestJavaWholeRun::prepare(LauncherRun &run) const
{
    run.storeUser();
    run.makeMainProgram();
    run.writeFile(QStringLiteral("_updates/build.txt"), "B1");
    run.writeStartXml(QStringLiteral("Kolvi"), m_service->baseAddress(), FakeWebService::kDefaultScriptPath);
    run.setToolStatus(QStringLiteral("java"), 127);
    run.setToolError(QStringLiteral("java"), QStringLiteral("sh: java: not found\n"));
}

bool TestJavaWholeRun::startAndAnswer(LauncherRun &run, const QString &key)
{
    run.start(m_x->display());
    if (m_x->typeInto(XvfbDisplay::messageBox(), {key}))
        return true;
    qWarning("The Java question could not be answered with %s.\n%s", qPrintable(key), whatWasShown(run).constData());
    return false;
}

QByteArray TestJavaWholeRun::whatWasShown(const LauncherRun &run) const
{
    return QStringLiteral("windows:\n%1\nlauncher output:\n%2").arg(m_x->describeWindows(), run.debugLog()).toUtf8();
}

void TestJavaWholeRun::refused_data()
{
    QTest::addColumn<bool>("tooOld");
    QTest::newRow("Java missing") << false;
    QTest::newRow("Java too old") << true;
}

void TestJavaWholeRun::refused()
{
    QFETCH(bool, tooOld);
    LauncherRun run;
    prepare(run);
    if (tooOld) {
        run.setToolStatus(QStringLiteral("java"), 0);
        run.setToolError(QStringLiteral("java"), QStringLiteral("java version \"1.7.0_80\"\n"));
    }
    QVERIFY(startAndAnswer(run, QStringLiteral("Escape")));
    QVERIFY(run.endsWith(0, m_x.get()));
    QCOMPARE(run.toolCalls(QStringLiteral("java")), QList<QStringList>{{"-version"}});
    QVERIFY(!reachedUpdateWindow(*m_service));
    // Neither the image nor the file list (checkUpdates) was asked for.
    QCOMPARE(m_service->connectionCount(), 0);
    QVERIFY(run.toolCalls(QStringLiteral("hdiutil")).isEmpty());
}

void TestJavaWholeRun::installsAndGoesOn()
{
    LauncherRun run;
    prepare(run);
    run.setToolOutput(QStringLiteral("osascript"), QStringLiteral("installer: The install was successful.\n"));
    QVERIFY(startAndAnswer(run, QStringLiteral("Return")));
    QVERIFY(run.endsWith(0, m_x.get()));
    QVERIFY2(reachedUpdateWindow(*m_service), whatWasShown(run).constData());
    QCOMPARE(run.toolCalls(QStringLiteral("hdiutil")),
             (QList<QStringList>{{"detach", kVolume}, {"attach", run.filePath(kImage)}, {"detach", kVolume}}));
    QCOMPARE(run.toolCalls(QStringLiteral("osascript")), (QList<QStringList>{{"-e", kInstallScript}}));
    QVERIFY(!QFileInfo::exists(run.filePath(kImage)));
    QCOMPARE(m_service->requests().size(), 2);
    QCOMPARE(m_service->requests().first().path, QByteArray("/jdk.dmg"));
    QCOMPARE(run.toolCalls(QStringLiteral("open")), QList<QStringList>{{run.filePath(QStringLiteral("Kolvi.app"))}});
}

void TestJavaWholeRun::installerReportsError()
{
    LauncherRun run;
    prepare(run);
    run.setToolOutput(QStringLiteral("osascript"), QStringLiteral("installer: ERROR - the package is damaged\n"));
    QVERIFY(startAndAnswer(run, QStringLiteral("Return")));
    QTRY_VERIFY_WITH_TIMEOUT(!run.toolCalls(QStringLiteral("osascript")).isEmpty(), 30000);
    // The failure message holds the run until it is dismissed.
    if (!m_x->typeInto(XvfbDisplay::messageBox(), {QStringLiteral("Return")}))
        QFAIL(whatWasShown(run).constData());
    QVERIFY(run.endsWith(0, m_x.get()));
    QVERIFY(!reachedUpdateWindow(*m_service));
    QCOMPARE(run.toolCalls(QStringLiteral("hdiutil")).size(), 3);
    QVERIFY(!QFileInfo::exists(run.filePath(kImage)));
}

void TestJavaWholeRun::cancelWhileInstalling()
{
    QTemporaryDir holdDir;
    const QString release = holdDir.filePath(QStringLiteral("release"));
    LauncherRun run;
    prepare(run);
    run.holdTool(QStringLiteral("osascript"), release);
    QVERIFY(startAndAnswer(run, QStringLiteral("Return")));
    QTRY_VERIFY_WITH_TIMEOUT(!run.toolCalls(QStringLiteral("osascript")).isEmpty(), 30000);
    const bool typed = m_x->typeInto(XvfbDisplay::byTitle(QStringLiteral("^Installazione Java$")), {"Escape"});
    const QByteArray shown = typed ? QByteArray() : whatWasShown(run);
    // No message comes between the cancel and the end of the run.
    const bool ended = typed && run.endsWith(0, m_x.get(), 30000);
    QFile(release).open(QIODevice::WriteOnly);
    QVERIFY2(typed, shown.constData());
    QVERIFY(ended);
    QVERIFY(!reachedUpdateWindow(*m_service));
    // The image stays for the next run to clean up.
    QCOMPARE(run.readFile(kImage), QByteArray("the installer image"));
}

KOLVI_TEST_MAIN(TestJavaWholeRun)
#include "tst_javawholerun.moc"
