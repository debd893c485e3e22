#include "core/App.h"
#include "support/FakeWebService.h"
#include "support/LauncherRun.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>

using namespace TestSupport;

// Update runs of the built launcher, answered by keys as a person would, on a
// private X server, against the fake web service on 127.0.0.1.
class TestUpdateRun : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void answeredNo();

private:
    QByteArray whatWasShown(const LauncherRun &run) const;
    // A launcher with a stored user, its main program and build B1 installed.
    void prepare(LauncherRun &run) const;

    std::unique_ptr<XvfbDisplay> m_x;
    std::unique_ptr<FakeWebService> m_service;
};

namespace {
QByteArray entry(const QByteArray &name, const QByteArray &content)
{
    return "<file><name>" + name + "</name><hash>"
           + QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex() + "</hash><size>"
           + QByteArray::number(content.size()) + "</size></file>";
}

QByteArray remoteList(const QByteArray &build, const QByteArray &files)
{
    return "<?xml version=\"1.0\"?><update><build>" + build + "</build><files>" + files + "</files></update>";
}
} // namespace

void TestUpdateRun::initTestCase()
{
    m_x = std::make_unique<XvfbDisplay>();
    if (!m_x->isRunning())
        QFAIL("Xvfb could not be started: runs that need a person at the keyboard cannot be shown");
}

void TestUpdateRun::init()
{
    m_service = std::make_unique<FakeWebService>();
    QVERIFY(m_service->isListening());
}

QByteArray TestUpdateRun::whatWasShown(const LauncherRun &run) const
{
    return (QStringLiteral("windows:\n%1\nlauncher output:\n%2").arg(m_x->describeWindows(), run.debugLog())).toUtf8();
}

void TestUpdateRun::prepare(LauncherRun &run) const
{
    run.writeStartXml("Kolvi", m_service->baseAddress(), FakeWebService::kDefaultScriptPath);
    run.makeMainProgram();
    run.storeUser();
    run.writeFile("_updates/build.txt", "B1");
}

void TestUpdateRun::answeredNo()
{
    const QByteArray list = remoteList("B2", entry("files/mac/Kolvi.app/Contents/Resources/new.txt", "new"));
    m_service->setTaskAnswer("checkUpdates", FakeAnswer::withStatus(200, list));
    LauncherRun run;
    prepare(run);
    run.start(m_x->display());

    // Esc presses "No".
    if (!m_x->typeInto(XvfbDisplay::messageBox(), {"Escape"}))
        QFAIL(whatWasShown(run).constData());
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.exitStatus(), 0);
    QCOMPARE(run.toolCalls("open"), QList<QStringList>{{run.filePath("Kolvi.app")}});
    // Only the fresh list was written; nothing was fetched or recorded.
    QCOMPARE(QDir(run.filePath("_updates")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"build.txt", "remote.xml"}));
    QCOMPARE(run.readFile("_updates/remote.xml"), list);
    QCOMPARE(run.readFile("_updates/build.txt"), QByteArray("B1"));
    QVERIFY(!QFileInfo::exists(run.filePath("Kolvi.app/Contents/Resources/new.txt")));
}

KOLVI_TEST_MAIN(TestUpdateRun)
#include "tst_updaterun.moc"
