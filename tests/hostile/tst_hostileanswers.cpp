#include "core/App.h"
#include "platform/net/HttpClient.h"
#include "support/FakeWebService.h"
#include "support/TestSupport.h"

#include <QProcess>

#if defined(__SANITIZE_ADDRESS__)
#define KOLVI_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOLVI_ADDRESS_SANITIZER 1
#endif
#endif

using namespace std::chrono_literals;
using TestSupport::FakeAnswer;
using TestSupport::FakeWebService;

// Answers of a broken or hostile web service to the blocking request: each
// one costs bounded memory and time, and an answer that breaks a bound is a
// failed request, as if no connection had been made.
class TestHostileAnswers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sizeBound_data();
    void sizeBound();
    void tricklingAnswerMeetsDeadline();
    void memoryStaysBounded_data();
    void memoryStaysBounded();

private:
    QString address(const QByteArray &path) const { return m_service->baseAddress() + QString::fromLatin1(path); }

    std::unique_ptr<FakeWebService> m_service;
};

namespace {

constexpr qint64 kBound = HttpClient::kMaxAnswerSize;

// The address space of the child that takes one answer: what the process
// needs without any answer, and about twenty times the bound. The launcher
// before the bound took 7 GB for an answer of 1 GB.
constexpr qint64 kAddressSpaceMiB = 768;

// More than any machine would give one answer.
constexpr qint64 kEndless = qint64(1) << 40;

FakeAnswer generated(qint64 size, bool announceLength)
{
    FakeAnswer answer;
    answer.generatedSize = size;
    answer.announceLength = announceLength;
    return answer;
}

// A well-formed document of `size` bytes made of the smallest elements there
// are: the most nodes an answer within the bound can hold.
QByteArray tinyElements(qint64 size)
{
    const QByteArray open = "<r>";
    const QByteArray close = "</r>";
    const qint64 count = (size - open.size() - close.size()) / 4;
    return open + QByteArray("<a/>").repeated(count)
           + QByteArray(size - open.size() - close.size() - count * 4, ' ') + close;
}

// A file list of `entries` entries as the web service sends it, with names of
// a realistic length.
// `extra` is added to every entry: further fields or attributes, which the
// format allows and the launcher ignores.
QByteArray fileList(int entries, const QByteArray &extra = QByteArray(), const QByteArray &attributes = QByteArray())
{
    QByteArray list = "<list><build>7</build><files>";
    for (int i = 0; i < entries; ++i)
        list += "<file" + attributes + "><name>files/mac/Kolvi.app/Contents/Resources/lib/module"
                + QByteArray::number(i) + ".jar</name><hash>0123456789abcdef0123456789abcdef</hash><size>"
                + QByteArray::number(i) + "</size>" + extra + "</file>";
    return list + "</files></list>";
}

// A small document whose own type declaration names an entity that expands
// the text many thousand times.
QByteArray entityExpansion(char filler)
{
    return "<!DOCTYPE r [<!ENTITY a \"" + QByteArray(4000, filler) + "\">]><r><n>" + QByteArray("&a;").repeated(300000)
           + "</n></r>";
}

} // namespace

void TestHostileAnswers::initTestCase()
{
    m_service = std::make_unique<FakeWebService>();
    QVERIFY(m_service->isListening());
}

void TestHostileAnswers::sizeBound_data()
{
    QTest::addColumn<FakeAnswer>("answer");
    QTest::addColumn<qint64>("received"); // -1: the request failed

    QTest::newRow("at the bound, length announced") << generated(kBound, true) << kBound;
    QTest::newRow("at the bound, ends with the connection") << generated(kBound, false) << kBound;
    QTest::newRow("one byte over, length announced") << generated(kBound + 1, true) << qint64(-1);
    QTest::newRow("one byte over, ends with the connection") << generated(kBound + 1, false) << qint64(-1);
    // Endless answers are taken by a child process with a memory limit
    // (memoryStaysBounded): should the bound ever go, they must not take this
    // machine's memory.
    QTest::newRow("error page over the bound") << [] {
        FakeAnswer answer = generated(kBound + 1, true);
        answer.status = 500;
        return answer;
    }() << qint64(-1);
}

void TestHostileAnswers::sizeBound()
{
    QFETCH(FakeAnswer, answer);
    QFETCH(qint64, received);
    m_service->setPathAnswer("/answer", answer);

    const QByteArray body = HttpClient().get(address("/answer"));
    if (received < 0) {
        QVERIFY(body.isEmpty());
    } else {
        QCOMPARE(body.size(), received);
        QCOMPARE(body.left(1000), FakeWebService::generatedBytes(0, 1000));
    }
}

void TestHostileAnswers::tricklingAnswerMeetsDeadline()
{
    FakeAnswer answer = FakeAnswer::withStatus(200, QByteArray(1000, 'x'));
    answer.fault = FakeAnswer::Fault::Trickle;
    answer.trickleInterval = 50ms;
    m_service->setPathAnswer("/trickle", answer);

    // Never silent for long: only the overall deadline can end this request
    // before the whole body has come, 50 seconds later.
    HttpClient client;
    QCOMPARE(client.inactivityTimeout(), HttpClient::kDefaultInactivityTimeout);
    client.setOverallDeadline(1s);
    QVERIFY(client.get(address("/trickle")).isEmpty());

    // The same answer within the deadline arrives whole.
    answer.body.truncate(5);
    m_service->setPathAnswer("/trickle", answer);
    client.setOverallDeadline(30s);
    QCOMPARE(client.get(address("/trickle")), QByteArray(5, 'x'));
}

void TestHostileAnswers::memoryStaysBounded_data()
{
#ifdef KOLVI_ADDRESS_SANITIZER
    QSKIP("Built with AddressSanitizer, whose shadow memory alone takes more address space than any bound: "
          "the bound is checked by the build without it");
#endif
    QTest::addColumn<FakeAnswer>("answer");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("endless body") << generated(kEndless, false) << QStringLiteral("bytes 0 parsed 0 children 0");
    QTest::newRow("endless body, length announced")
        << generated(kEndless, true) << QStringLiteral("bytes 0 parsed 0 children 0");
    QTest::newRow("1 GB announced") << generated(qint64(1) << 30, true)
                                    << QStringLiteral("bytes 0 parsed 0 children 0");
    QTest::newRow("1 GB ends with the connection")
        << generated(qint64(1) << 30, false) << QStringLiteral("bytes 0 parsed 0 children 0");
    // Within the size bound, but more nodes than any real document: refused.
    const QByteArray tiny = tinyElements(kBound);
    QTest::newRow("bound filled with tiny elements")
        << FakeAnswer::withStatus(200, tiny) << QStringLiteral("bytes %1 parsed 0 children 0").arg(tiny.size());
    const QByteArray attributes = QByteArray("<a b=\"\"/>").repeated(500000);
    QTest::newRow("elements with attributes")
        << FakeAnswer::withStatus(200, "<r>" + attributes + "</r>")
        << QStringLiteral("bytes %1 parsed 1 children 500000").arg(attributes.size() + 7);
    for (const char filler : {'x', ' '}) {
        const QByteArray expanding = entityExpansion(filler);
        QTest::newRow(filler == ' ' ? "entity expanding to blanks" : "entity expanding to text")
            << FakeAnswer::withStatus(200, expanding)
            << QStringLiteral("bytes %1 parsed 0 children 0").arg(expanding.size());
    }
    const QByteArray list = fileList(100000);
    QTest::newRow("file list of 100,000 entries")
        << FakeAnswer::withStatus(200, list) << QStringLiteral("bytes %1 parsed 1 children 2").arg(list.size());
    const QByteArray richer = fileList(100000, "<date>2026-12-12</date><kind>jar</kind>", " id=\"x\"");
    QTest::newRow("file list of 100,000 entries with further fields")
        << FakeAnswer::withStatus(200, richer) << QStringLiteral("bytes %1 parsed 1 children 2").arg(richer.size());
}

// Each answer is taken by a child process that cannot grow beyond a few times
// the bound: one that holds more ends abnormally.
void TestHostileAnswers::memoryStaysBounded()
{
    QFETCH(FakeAnswer, answer);
    QFETCH(QString, outcome);
    m_service->setPathAnswer("/answer", answer);

    QProcess child;
    TestSupport::endWithTest(child);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(KOLVI_ANSWER_UNDER_LIMIT),
                {address("/answer"), QString::number(kAddressSpaceMiB)});
    QVERIFY(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.startsWith(outcome + QStringLiteral(" peak_kib ")), qPrintable(output));
}

KOLVI_TEST_MAIN(TestHostileAnswers)
#include "tst_hostileanswers.moc"
