/*
 * Tests NetTools, which builds a GET request to the configured service from a task name and a
 * parameter string. It adds a mac digest and the lab and user fields, logs the full address for
 * user requests, and returns the body as text whatever the status. Before each test, init starts a
 * FakeWebService on a local port that records every request, writes an install folder whose
 * start.xml points at it, loads that configuration and sets a user with id 42 on the App
 * singleton. cleanup undoes these steps. The tests check the exact request target, the lines
 * logged under the full-URL marker, and that a missing user field or configuration throws
 * UnexpectedError before any connection is opened.
 */
#include "core/App.h"
#include "core/NetTools.h"
#include "platform/formats/Md5.h"
#include "platform/run/UnexpectedError.h"
#include "support/FakeWebService.h"
#include "support/TestSupport.h"

#include <QTcpServer>

using namespace std::chrono_literals;
using TestSupport::FakeAnswer;
using TestSupport::FakeWebService;
using TestSupport::RecordedRequest;

// Registers the type so an optional user record can be a QTest column.
Q_DECLARE_METATYPE(std::optional<User::Record>)

namespace {

// The value the web service checks anonymous requests with.
const QString kSalt = QStringLiteral("s7Kq2vLp9X");

// Marks the logged line that carries a user request's full address; fullUrlLines picks out these
// lines by substring.
const QString kFullUrl = QStringLiteral(" *** fullURL:");

// Replaces the user held by App; requests built after this carry that record's user_id as uid.
void setUser(const User::Record &record)
{
    App::instance().setUser(std::make_unique<User>(record));
}

// Its user_id 42 appears as uid=42 in user-request targets, and its fields also feed the user mac.
const User::Record kMario{{QStringLiteral("user_id"), QStringLiteral("42")},
                          {QStringLiteral("username"), QStringLiteral("mario")}};

QStringList fullUrlLines(const TestSupport::LogCapture &log)
{
    return log.lines().filter(kFullUrl);
}

} // namespace

class TestNetTools : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and every data row, so each gets a fresh service, folder and
    // user.
    void init();
    // Resets the timeout so that a shortened value set by one test does not carry into the next
    // one.
    void cleanup();

    void saltIsTenPrintableCharacters();
    void requestAddress_data();
    void requestAddress();
    void parameterStringIsOneValue();
    void valuesInsertedUnchanged();
    void serverUrlIsBothPartsJoined();
    void answerWhateverStatus_data();
    void answerWhateverStatus();
    void logLineWrittenBeforeTheRequest();
    void missingUserFieldSendsNothing_data();
    void missingUserFieldSendsNothing();
    void missingConfigurationSendsNothing_data();
    void missingConfigurationSendsNothing();

private:
    std::unique_ptr<FakeWebService> m_service;
    std::unique_ptr<TestSupport::InstallFolder> m_install;
};

void TestNetTools::init()
{
    m_service = std::make_unique<FakeWebService>();
    QVERIFY(m_service->isListening());
    m_install = std::make_unique<TestSupport::InstallFolder>();
    m_install->writeStartXml(QStringLiteral("Kolvi"), m_service->baseAddress(), QStringLiteral("/request.php"),
                             QStringLiteral("mac"));
    // The configuration must be reloaded after every start.xml write, or NetTools keeps the
    // previous values.
    m_install->loadConfig();
    setUser(kMario);
}

void TestNetTools::cleanup()
{
    NetTools::setRequestTimeoutForTesting(0ms);
    m_install.reset();
    m_service.reset();
}

void TestNetTools::saltIsTenPrintableCharacters()
{
    // The salt checked here is the one the launcher signs with: each
    // anonymous request carries the digest of its task followed by it.
    const QStringList tasks{QStringLiteral("loginUser"), QStringLiteral("anyTask")};
    // The return values are ignored; only the requests the service recorded are checked.
    for (const QString &task : tasks)
        NetTools().getServerResponse(task, QString());
    QVERIFY(m_service->waitForRequests(int(tasks.size())));
    const auto requests = m_service->requests();
    for (qsizetype i = 0; i < tasks.size(); ++i)
        QCOMPARE(requests[i].queryValue(QStringLiteral("mac")).toLatin1(), Md5::hex((tasks[i] + kSalt).toUtf8()));

    // Ten characters, each printable ASCII from 0x21 to 0x7E, so a blank is excluded.
    QCOMPARE(kSalt.size(), 10);
    for (const QChar c : kSalt)
        QVERIFY(c.unicode() > 0x20 && c.unicode() < 0x7f);
}

void TestNetTools::requestAddress_data()
{
    QTest::addColumn<bool>("userRequest");
    QTest::addColumn<QString>("task");
    QTest::addColumn<QString>("params");
    QTest::addColumn<QByteArray>("target");

    // Digests: MD5 of "checkUpdates42_mario" and of "loginUser" + salt.
    QTest::newRow("user request") << true << "checkUpdates" << "build=1&os=osx"
                                  << QByteArray("/request.php?t=checkUpdates&mac=a1bb6a827eec2aeb531984fd67c87214"
                                                "&uid=42&l=mac&p=build%3D1%26os%3Dosx");
    // With empty parameters, the p key is left out entirely rather than sent empty.
    QTest::newRow("user request, no parameters")
        << true << "checkUpdates" << ""
        << QByteArray("/request.php?t=checkUpdates&mac=a1bb6a827eec2aeb531984fd67c87214&uid=42&l=mac");
    // An anonymous request carries no uid, and its mac is built from the task and the salt.
    QTest::newRow("anonymous request") << false << "loginUser" << "u=mario&p=secret"
                                       << QByteArray("/request.php?t=loginUser&mac=9769f7e90fd36d38c5d519bf4115fd21"
                                                     "&l=mac&p=u%3Dmario%26p%3Dsecret");
    QTest::newRow("anonymous request, no parameters")
        << false << "loginUser" << ""
        << QByteArray("/request.php?t=loginUser&mac=9769f7e90fd36d38c5d519bf4115fd21&l=mac");
}

void TestNetTools::requestAddress()
{
    QFETCH(bool, userRequest);
    QFETCH(QString, task);
    QFETCH(QString, params);
    // The fake answers this task with status 200 and this body, which must come back unchanged.
    m_service->setTaskAnswer(task, FakeAnswer::withStatus(200, "<result>ok</result>"));

    NetTools tools;
    const QString answer = userRequest ? tools.getUserServerResponse(task, params)
                                       : tools.getServerResponse(task, params);
    QCOMPARE(answer, QStringLiteral("<result>ok</result>"));
    const auto requests = m_service->requests();
    QCOMPARE(requests.size(), 1);
    QTEST(requests[0].target, "target");
    // p appears once when parameters are given and not at all otherwise, and it decodes back to
    // the original string.
    QCOMPARE(requests[0].queryCount(QStringLiteral("p")), params.isEmpty() ? 0 : 1);
    if (!params.isEmpty())
        QCOMPARE(requests[0].queryValue(QStringLiteral("p")), params);
    QVERIFY(!requests[0].target.contains(kSalt.toUtf8()));
}

// The whole parameter string, with its '=', '&', blanks, '%', '#', '+' and newline, must travel as
// the single value of p.
void TestNetTools::parameterStringIsOneValue()
{
    const QString params = QStringLiteral("build=12&os=osx&osver=10.13.6&serial=C02 X+Y%20#1 \n");
    NetTools().getUserServerResponse(QStringLiteral("checkUpdates"), params);

    const auto requests = m_service->requests();
    QCOMPARE(requests.size(), 1);
    const RecordedRequest &request = requests[0];
    QCOMPARE(request.queryCount(QStringLiteral("p")), 1);
    QCOMPARE(request.queryValue(QStringLiteral("p")), params);
    // Nothing but letters, digits, unreserved marks and %XX in the value.
    const QByteArray value = request.target.mid(request.target.indexOf("&p=") + 3);
    QVERIFY2(QRegularExpression(QStringLiteral("^([A-Za-z0-9._~-]|%[0-9A-F]{2})+$"))
                 .match(QString::fromLatin1(value))
                 .hasMatch(),
             value.constData());
    // "os" inside the parameters must not surface as a separate key.
    QCOMPARE(request.queryCount(QStringLiteral("os")), 0);
}

// The lab name and user_id contain a blank and '&'. They are inserted into the address as raw
// text, both in the mac data and in the logged line.
void TestNetTools::valuesInsertedUnchanged()
{
    m_install->writeStartXml(QStringLiteral("Kolvi"), m_service->baseAddress(), QStringLiteral("/request.php"),
                             QStringLiteral("lab 1&x"));
    m_install->loadConfig();
    setUser({{QStringLiteral("user_id"), QStringLiteral("4 2&z")}, {QStringLiteral("username"), QStringLiteral("mario")}});
    TestSupport::LogCapture log;

    NetTools tools;
    QCOMPARE(tools.labName, QStringLiteral("lab 1&x"));
    QCOMPARE(tools.getRequestMacDATA(QStringLiteral("checkUpdates")),
             (QMap<QString, QString>{{QStringLiteral("mac"), QStringLiteral("ef581c51f9d520a76fc1e5a3bcabbcfd")},
                                     {QStringLiteral("user_id"), QStringLiteral("4 2&z")}}));
    tools.getUserServerResponse(QStringLiteral("checkUpdates"), QString());

    // The logged address shows the raw values and has no p, since the parameters were empty.
    QCOMPARE(fullUrlLines(log),
             QStringList(kFullUrl + m_service->baseAddress()
                         + QStringLiteral("/request.php?t=checkUpdates&mac=ef581c51f9d520a76fc1e5a3bcabbcfd"
                                          "&uid=4 2&z&l=lab 1&x")));
    // On the wire only the blanks, which a request line cannot carry, are escaped.
    QVERIFY(m_service->waitForRequests(1));
    QVERIFY(m_service->requests()[0].target.endsWith("&uid=4%202&z&l=lab%201&x"));
}

// serverURL is wwwhost followed by urlserver with nothing between them, so "A" and "B" give "AB".
void TestNetTools::serverUrlIsBothPartsJoined()
{
    m_install->writeStartXml(QStringLiteral("Kolvi"), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("L"));
    m_install->loadConfig();
    NetTools tools;
    QCOMPARE(tools.serverURL, QStringLiteral("AB"));
    QCOMPARE(tools.labName, QStringLiteral("L"));
}

void TestNetTools::answerWhateverStatus_data()
{
    QTest::addColumn<FakeAnswer>("answer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("500 with a short body") << FakeAnswer::withStatus(500, "<error/>") << "<error/>";
    QTest::newRow("UTF-8 body") << FakeAnswer::withStatus(200, "citt\xc3\xa0") << QStringLiteral("citt\u00e0");
    // Both an answer that never comes and a dropped connection yield an empty string rather than
    // an error.
    QTest::newRow("silence") << FakeAnswer{.fault = FakeAnswer::Fault::Silence} << QString();
    QTest::newRow("closed") << FakeAnswer{.fault = FakeAnswer::Fault::Close} << QString();
}

void TestNetTools::answerWhateverStatus()
{
    QFETCH(FakeAnswer, answer);
    // Short enough that the Silence row ends quickly.
    NetTools::setRequestTimeoutForTesting(300ms);
    m_service->setTaskAnswer(QStringLiteral("checkUpdates"), answer);
    m_service->setTaskAnswer(QStringLiteral("loginUser"), answer);

    QTEST(NetTools().getUserServerResponse(QStringLiteral("checkUpdates"), QStringLiteral("build=1")), "expected");
    QTEST(NetTools().getServerResponse(QStringLiteral("loginUser"), QStringLiteral("u=a&p=b")), "expected");
    // Each call makes exactly one request, so a failed answer is not retried.
    QCOMPARE(m_service->requests().size(), 2);
}

void TestNetTools::logLineWrittenBeforeTheRequest()
{
    // Nothing listens at the configured address: the line is there all the same.
    QTcpServer probe;
    // Takes a free local port, then closes it so that nothing is listening there.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    m_install->writeStartXml(QStringLiteral("Kolvi"), nowhere, QStringLiteral("/request.php"), QStringLiteral("mac"));
    m_install->loadConfig();
    TestSupport::LogCapture log;

    // An unreachable service yields an empty string.
    QCOMPARE(NetTools().getUserServerResponse(QStringLiteral("checkUpdates"), QStringLiteral("build=1&os=osx")),
             QString());
    // The logged address stops after l; the parameters in p are not logged.
    QCOMPARE(fullUrlLines(log),
             QStringList(kFullUrl + nowhere
                         + QStringLiteral("/request.php?t=checkUpdates&mac=a1bb6a827eec2aeb531984fd67c87214"
                                          "&uid=42&l=mac")));

    // An anonymous request logs no full-URL line, so the count stays at one.
    NetTools().getServerResponse(QStringLiteral("loginUser"), QStringLiteral("u=mario&p=secret"));
    QCOMPARE(fullUrlLines(log).size(), 1);
    // No logged line may contain the salt or the password sent in p.
    for (const QString &line : log.lines()) {
        QVERIFY(!line.contains(kSalt));
        QVERIFY(!line.contains(QStringLiteral("secret")));
    }
}

void TestNetTools::missingUserFieldSendsNothing_data()
{
    QTest::addColumn<std::optional<User::Record>>("record");
    QTest::newRow("no user record") << std::optional<User::Record>();
    QTest::newRow("no user_id") << std::optional<User::Record>({{QStringLiteral("username"), QStringLiteral("mario")}});
    QTest::newRow("no username") << std::optional<User::Record>({{QStringLiteral("user_id"), QStringLiteral("42")}});
}

void TestNetTools::missingUserFieldSendsNothing()
{
    QFETCH(std::optional<User::Record>, record);
    // The record may be an empty optional, meaning the user has no record at all.
    App::instance().setUser(std::make_unique<User>(record));
    TestSupport::LogCapture log;

    // The throw happens before any connection or log line, as the next two checks confirm.
    QVERIFY_THROWS_EXCEPTION(UnexpectedError,
                             NetTools().getUserServerResponse(QStringLiteral("checkUpdates"), QStringLiteral("b=1")));
    QCOMPARE(m_service->connectionCount(), 0);
    QVERIFY(fullUrlLines(log).isEmpty());
}

void TestNetTools::missingConfigurationSendsNothing_data()
{
    QTest::addColumn<QByteArray>("startXml");
    const QByteArray net = "<net><wwwhost>http://127.0.0.1:%1</wwwhost><urlserver>/request.php</urlserver></net>";
    QTest::newRow("no target") << "<start><env><exec>Kolvi</exec></env>" + net + "</start>";
    QTest::newRow("no wwwhost") << QByteArray("<start><env><target>mac</target></env>"
                                              "<net><urlserver>/request.php</urlserver></net></start>");
    QTest::newRow("no urlserver") << QByteArray("<start><env><target>mac</target></env>"
                                                "<net><wwwhost>http://127.0.0.1:%1</wwwhost></net></start>");
    QTest::newRow("no net section") << QByteArray("<start><env><target>mac</target></env></start>");
}

void TestNetTools::missingConfigurationSendsNothing()
{
    QFETCH(QByteArray, startXml);
    // replace changes startXml in place before it is written out.
    m_install->writeFile(QStringLiteral("start.xml"), startXml.replace("%1", QByteArray::number(m_service->port())));
    m_install->loadConfig();

    QVERIFY_THROWS_EXCEPTION(UnexpectedError,
                             NetTools().getServerResponse(QStringLiteral("loginUser"), QStringLiteral("u=a&p=b")));
    QVERIFY_THROWS_EXCEPTION(UnexpectedError,
                             NetTools().getUserServerResponse(QStringLiteral("checkUpdates"), QString()));
    // Without any configuration, constructing NetTools throws before a request can even be made.
    App::instance().setConfiguration(nullptr);
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, NetTools());
    // None of the failed calls above reached the service.
    QCOMPARE(m_service->connectionCount(), 0);
}

// Expands to the test executable's entry point for this class.
KOLVI_TEST_MAIN(TestNetTools)
#include "tst_nettools.moc"
