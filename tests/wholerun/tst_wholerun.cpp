#include "core/App.h"
#include "platform/formats/Xml.h"
#include "support/FakeWebService.h"
#include "support/LauncherRun.h"
#include "support/TestSupport.h"

using namespace TestSupport;

// The built launcher, run as a person would start it, in an install folder of
// its own with the fake macOS tools first on PATH.
class TestWholeRun : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void offlineOpensMainProgram();
    void offlineWithoutMainProgramSaysSo();
    void malformedStartXmlEndsInErrorMessage();
    void firstRunLogsIn();

private:
    std::unique_ptr<XvfbDisplay> m_x;
    void requireDisplay();
    // What a failed wait for a window needs to be understood; built only
    // once the wait has failed.
    QByteArray whatWasShown(const LauncherRun &run) const;
};

void TestWholeRun::initTestCase()
{
    m_x = std::make_unique<XvfbDisplay>();
}

void TestWholeRun::requireDisplay()
{
    if (!m_x->isRunning())
        QFAIL("Xvfb could not be started: runs that need a person at the keyboard cannot be shown");
}

QByteArray TestWholeRun::whatWasShown(const LauncherRun &run) const
{
    return (QStringLiteral("windows:\n%1\nlauncher output:\n%2").arg(m_x->describeWindows(), run.debugLog()))
        .toUtf8();
}

void TestWholeRun::offlineOpensMainProgram()
{
    LauncherRun run;
    run.makeMainProgram();
    run.storeUser();
    run.setToolStatus("ping", 2);
    run.start();
    QVERIFY(run.endsWith(0));
    QCOMPARE(run.toolCalls("ping").size(), 1);
    QCOMPARE(run.toolCalls("open"), QList<QStringList>{{run.filePath("Kolvi.app")}});
    // The first run put the settings folder and both default files in place.
    QVERIFY(QFileInfo::exists(run.filePath("Settings/Info/Config.xml")));
    QVERIFY(QFileInfo::exists(run.filePath("start.xml")));
}

void TestWholeRun::offlineWithoutMainProgramSaysSo()
{
    requireDisplay();
    LauncherRun run;
    run.storeUser();
    run.setToolStatus("ping", 2);
    run.start(m_x->display());
    // The run waits on its message box: the splash window is gone, the box is
    // the one window left and nothing has been opened.
    const QString box = m_x->waitForWindow(XvfbDisplay::messageBox(), 30000);
    if (box.isEmpty())
        QFAIL(whatWasShown(run).constData());
    QVERIFY(run.isRunning());
    QVERIFY(m_x->waitForWindow(XvfbDisplay::byTitle("^Start :: "), 1).isEmpty());
    if (!m_x->typeInto(XvfbDisplay::messageBox(), {"Return"}))
        QFAIL(whatWasShown(run).constData());
    QVERIFY(run.endsWith(0, m_x.get()));
    QVERIFY(run.toolCalls("open").isEmpty());
}

void TestWholeRun::malformedStartXmlEndsInErrorMessage()
{
    requireDisplay();
    LauncherRun run;
    run.storeUser();
    run.makeMainProgram();
    run.writeFile("start.xml", "<start><env><exec>Kolvi</exec>");
    run.start(m_x->display());
    if (m_x->waitForWindow(XvfbDisplay::messageBox(), 30000).isEmpty())
        QFAIL(whatWasShown(run).constData());
    QVERIFY(run.isRunning());
    if (!m_x->typeInto(XvfbDisplay::messageBox(), {"Return"}))
        QFAIL(whatWasShown(run).constData());
    QVERIFY(run.endsWith(0, m_x.get()));
    // The decision stopped at the first key it read: no connectivity test, nothing opened.
    QVERIFY(run.toolCalls("ping").isEmpty());
    QVERIFY(run.toolCalls("open").isEmpty());
}

void TestWholeRun::firstRunLogsIn()
{
    requireDisplay();
    FakeWebService service;
    QVERIFY(service.isListening());
    service.setTaskAnswer("loginUser",
                          FakeAnswer::withStatus(200, "<answer><result>OK</result><user><user_id>42</user_id>"
                                                      "<username>mario</username><email>m@x.invalid</email>"
                                                      "</user></answer>"));
    LauncherRun run;
    run.writeStartXml("Kolvi", service.baseAddress(), FakeWebService::kDefaultScriptPath);
    run.start(m_x->display());

    // Typed as a person would: name, Tab, password, Return.
    const QStringList login = XvfbDisplay::byTitle("^Login$");
    if (!m_x->typeText(login, "mario") || !m_x->typeInto(login, {"Tab"}) || !m_x->typeText(login, "s3cret pass")
        || !m_x->typeInto(login, {"Return"}))
        QFAIL(whatWasShown(run).constData());
    // The update run that follows finds nothing to fetch in the empty list and
    // wants to open the main program, which a first install does not have yet.
    if (!m_x->typeInto(XvfbDisplay::messageBox(), {"Return"}))
        QFAIL(whatWasShown(run).constData());

    QVERIFY(run.endsWith(0, m_x.get()));
    QVERIFY(service.waitForRequests(1));
    const RecordedRequest request = service.requests().first();
    QCOMPARE(request.queryValue("t"), QStringLiteral("loginUser"));
    QCOMPARE(request.queryValue("p"), QStringLiteral("u=mario&p=s3cret pass"));
    User::Record stored;
    Xml saved;
    QVERIFY(saved.LoadXmlFile(run.filePath("Settings/Info/user.xml")));
    QCOMPARE(saved.Tag(), QStringLiteral("user"));
    for (int i = 0; i < saved.NumChildren(); ++i)
        stored.insert(saved.GetChildTagByIndex(i), saved.GetChildContentByIndex(i));
    QCOMPARE(stored, (User::Record{{"user_id", "42"}, {"username", "mario"}, {"email", "m@x.invalid"}}));
    // The login went on to the update run, which asked for the file list.
    QVERIFY(service.waitForRequests(2));
    QCOMPARE(service.requests().at(1).queryValue("t"), QStringLiteral("checkUpdates"));
}

KOLVI_TEST_MAIN(TestWholeRun)
#include "tst_wholerun.moc"
