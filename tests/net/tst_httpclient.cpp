/*
 * Tests the blocking HttpClient and the signal-driven HttpFileDownload against an in-process
 * FakeWebService, whose per-path FakeAnswer sets status, body, whether a length is announced, and
 * faults such as trickling, silence, truncation and resets. The download helpers run a private
 * event loop until completion or error and collect every signal into an AsyncOutcome. The cases
 * cover the exact request bytes, bodies returned whatever the status, empty text or error codes on
 * failures, the inactivity timeout, events held back or still painted during a blocking GET,
 * quitting from inside one, chained requests, file handles being released and a 50 MiB body
 * streamed to disk in bounded pieces.
 */
#include "platform/net/HttpClient.h"
#include "platform/net/HttpFileDownload.h"
#include "platform/net/HttpMessage.h"
#include "support/FakeWebService.h"
#include "support/TestSupport.h"

#include "core/App.h"
#include "platform/run/MainThread.h"
#include "platform/ui/QuitAction.h"
#include "platform/ui/Spinner.h"
#include "platform/run/UnexpectedError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using TestSupport::FakeAnswer;
using TestSupport::FakeWebService;
using Fault = FakeAnswer::Fault;

// Registers Fault as a metatype so it can be a column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(Fault)

namespace {

// What one asynchronous GET ended with.
struct AsyncOutcome {
    // Set by downloadComplete; the helper verifies that this or failed ended up true.
    bool completed = false;
    int status = 0;
    HttpHeaders headers;
    int error = 0;
    bool failed = false;
    // One pair per receiveProgress signal; total is -1 when the server announced no length, as
    // bodyEndsWithConnectionWhenNoLengthAnnounced expects.
    QList<std::pair<qint64, qint64>> progress; // received, total
    // Index-aligned with progress: the file's size on disk sampled at the moment each progress
    // signal arrived.
    QList<qint64> sizeOnDiskAtProgress;
};

AsyncOutcome download(HttpFileDownload &client, const QString &address, const QString &file)
{
    AsyncOutcome outcome;
    // Every recording handler is tied to this local object, so all of them disconnect when it is
    // destroyed at return, before the captured outcome goes away.
    QObject context;
    QObject::connect(&client, &HttpFileDownload::receiveProgress, &context, [&](qint64 received, qint64 total) {
        outcome.progress.append({received, total});
        outcome.sizeOnDiskAtProgress.append(QFileInfo(file).size());
    });
    QObject::connect(&client, &HttpFileDownload::downloadComplete, &context,
                     [&](const QString &, int status, const HttpHeaders &headers, const QFileInfo &written) {
                         outcome.completed = true;
                         outcome.status = status;
                         outcome.headers = headers;
                         // The written file must be the one requested; a mismatch is recorded as a
                         // failure but returns only from this lambda.
                         QCOMPARE(written.filePath(), file);
                     });
    QObject::connect(&client, &HttpFileDownload::error, &context, [&](int code) {
        outcome.failed = true;
        outcome.error = code;
    });
    // An event loop of its own: QTest::qWaitFor would sleep between rounds.
    QEventLoop loop;
    QObject::connect(&client, &HttpFileDownload::downloadComplete, &loop, &QEventLoop::quit);
    QObject::connect(&client, &HttpFileDownload::error, &loop, &QEventLoop::quit);
    // Caps the wait at 60 s so a hung transfer ends in the failed check below instead of blocking
    // the run.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // The request starts only after every connection is made, so no early signal is missed.
    client.get(address, QFileInfo(file));
    loop.exec();
    // Wrapped in a lambda because QVERIFY's failure path is a bare return, which cannot stand in a
    // function returning AsyncOutcome.
    [&] { QVERIFY(outcome.completed || outcome.failed); }();
    return outcome;
}

// A fresh client per call, with the inactivity timeout defaulting to the class's own default.
AsyncOutcome download(const QString &address, const QString &file,
                      std::chrono::milliseconds timeout = HttpFileDownload::kDefaultInactivityTimeout)
{
    HttpFileDownload client;
    client.setInactivityTimeout(timeout);
    return download(client, address, file);
}

struct PaintCounter : QObject {
    int count = 0;
    // Returns false so each Paint event is only counted and still reaches the widget.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // Answers "<no file>" when the file is missing, so a missing file never passes for an empty
    // body.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    // Listening without a port lets the system pick a free one; the probe closes at return,
    // leaving that port with no listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void requestOnTheWire_data();
    void requestOnTheWire();

    void bodyWhateverStatus_data();
    void bodyWhateverStatus();
    void bodyEndsWithConnectionWhenNoLengthAnnounced();
    void blockingGetHoldsTheRunBack_data();
    void blockingGetHoldsTheRunBack();
    void blockingGetKeepsWindowsPainting();
    void quitDuringBlockingGetEndsTheRun();
    void silenceGivesEmptyTextAfterInactivity();
    void slowTrickleIsNotCutOff();
    void failedAnswersGiveEmptyText_data();
    void failedAnswersGiveEmptyText();

    void downloadFailures_data();
    void downloadFailures();
    void nextRequestFromCompletionHandler();
    void finishedDownloadLetsGoOfItsFile();
    void largeBodyStreamsToFile();

private:
    // One temporary directory for every download of the test case; rows and cases reuse file names
    // within it.
    QTemporaryDir m_dir;
};

void TestHttpClient::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestHttpClient::requestOnTheWire_data()
{
    QTest::addColumn<bool>("async");
    QTest::newRow("blocking GET") << false;
    QTest::newRow("GET into a file") << true;
}

void TestHttpClient::requestOnTheWire()
{
    QFETCH(bool, async);
    FakeWebService service;
    const QString address = service.baseAddress() + QStringLiteral("/dir/get.php?t=a&mac=0f&l=lab");
    if (async)
        QVERIFY(download(address, m_dir.filePath(QStringLiteral("wire"))).completed);
    else
        HttpClient().get(address);

    QVERIFY(service.waitForRequests(1));
    const auto requests = service.requests();
    QCOMPARE(requests.size(), 1);
    // Both the blocking and the file clients must send this same HTTP/1.0 head, with the service's
    // actual port in Host.
    QCOMPARE(requests[0].head, "GET /dir/get.php?t=a&mac=0f&l=lab HTTP/1.0\r\n"
                               "Host: 127.0.0.1:"
                                   + QByteArray::number(service.port())
                                   + "\r\n"
                                     "Accept: */*\r\n"
                                     "Accept-Language: en\r\n"
                                     "\r\n");
}

void TestHttpClient::bodyWhateverStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("200") << 200 << QByteArray("<result>ok</result>");
    QTest::newRow("404 error page") << 404 << QByteArray("<html>Not here</html>");
    QTest::newRow("500 short body") << 500 << QByteArray("fail");
    QTest::newRow("302 not followed") << 302 << QByteArray("moved");
    QTest::newRow("200 empty") << 200 << QByteArray();
    // The explicit length of 13 keeps the embedded zero byte, so the body must come back byte for
    // byte with no text decoding.
    QTest::newRow("bytes as they came") << 200 << QByteArray("caf\xc3\xa9 \xff\x00 end", 13);
}

void TestHttpClient::bodyWhateverStatus()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    FakeWebService service;
    service.setPathAnswer("/answer", FakeAnswer::withStatus(status, body));
    const QString address = service.baseAddress() + QStringLiteral("/answer");

    QCOMPARE(HttpClient().get(address), body);

    // The three status-200 rows share the file "status200", so the "200 empty" row passes only if
    // a download replaces earlier content.
    const QString file = m_dir.filePath(QStringLiteral("status%1").arg(status));
    const AsyncOutcome outcome = download(address, file);
    QVERIFY(outcome.completed);
    QCOMPARE(outcome.status, status);
    // Content-Length must equal the body size, e.g. "4" for the 500 row's "fail".
    QVERIFY(outcome.headers.contains({"Content-Length", QByteArray::number(body.size())}));
    QCOMPARE(readFile(file), body);
    // One request from each client, with no retry or redirect follow-up (the 302 row included).
    QCOMPARE(service.requests().size(), 2);
}

void TestHttpClient::bodyEndsWithConnectionWhenNoLengthAnnounced()
{
    FakeWebService service;
    FakeAnswer answer = FakeAnswer::withStatus(200, "whole body, ended by the close");
    // With no length announced, only the closing of the connection marks the end of the body.
    answer.announceLength = false;
    service.setPathAnswer("/x", answer);
    const QString address = service.baseAddress() + QStringLiteral("/x");

    QCOMPARE(HttpClient().get(address), answer.body);
    const QString file = m_dir.filePath(QStringLiteral("nolength"));
    const AsyncOutcome outcome = download(address, file);
    QVERIFY(outcome.completed);
    QCOMPARE(readFile(file), answer.body);
    // The 30-byte body gives a last progress of (30, -1): all bytes received, total unknown.
    QCOMPARE(outcome.progress.last(), std::make_pair(qint64(answer.body.size()), qint64(-1)));
}

void TestHttpClient::blockingGetHoldsTheRunBack_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("deferred call") << "deferred";
    QTest::newRow("single-shot timer") << "single-shot";
    QTest::newRow("repeating timer") << "repeating";
    QTest::newRow("worker's message") << "worker";
}

// Each row queues an event source before a blocking GET on a trickled answer; none may run during
// the GET, and the step must run exactly once afterwards.
void TestHttpClient::blockingGetHoldsTheRunBack()
{
    QFETCH(QString, source);
    FakeWebService service;
    FakeAnswer answer = FakeAnswer::withStatus(200, "abc");
    answer.fault = Fault::Trickle;
    service.setPathAnswer("/slow", answer);
    int steps = 0;
    const auto step = [&] { ++steps; };
    QTimer repeating;
    std::unique_ptr<QThread> worker;
    if (source == "deferred") {
        QTimer::singleShot(0, this, ErrorGuard::slot(step));
    } else if (source == "single-shot") {
        QTimer::singleShot(1, this, ErrorGuard::slot(step));
    } else if (source == "repeating") {
        connect(&repeating, &QTimer::timeout, this, ErrorGuard::slot(step));
        repeating.start(1);
    } else {
        // Handed over while the request is out.
        worker.reset(QThread::create([&] {
            service.waitForRequests(1);
            MainThread::post(step);
        }));
        worker->start();
    }

    QCOMPARE(HttpClient().get(service.baseAddress() + QStringLiteral("/slow")), QByteArray("abc"));
    QCOMPARE(steps, 0);
    // Stopped before waiting, so only a firing held back during the GET can still run the step.
    repeating.stop();
    QVERIFY(QTest::qWaitFor([&] { return steps > 0; }, 5000));
    // Once, however often the timer came due in the request's waits.
    bool after = false;
    // A zero timer queued after the step acts as a marker: once it has fired, any other pending
    // step would have run, so steps must still be 1.
    QTimer::singleShot(0, this, ErrorGuard::slot([&] { after = true; }));
    QVERIFY(QTest::qWaitFor([&] { return after; }, 5000));
    QCOMPARE(steps, 1);
    // Joins the worker before the service and steps it captures by reference go out of scope.
    if (worker)
        QVERIFY(worker->wait(5000));
}

void TestHttpClient::blockingGetKeepsWindowsPainting()
{
    QWidget window;
    window.resize(100, 100);
    auto *wheel = new Spinner(&window);
    wheel->setGeometry(10, 10, 32, 32);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PaintCounter paints;
    // Installed only after the window is exposed, so the paints it counts happen during the GET.
    wheel->installEventFilter(&paints);
    FakeWebService service;
    FakeAnswer answer = FakeAnswer::withStatus(200, "abcd");
    answer.fault = Fault::Trickle;
    answer.trickleInterval = 200ms;
    service.setPathAnswer("/slow", answer);

    QCOMPARE(HttpClient().get(service.baseAddress() + QStringLiteral("/slow")), QByteArray("abcd"));
    // The wheel turns every 80 ms; the answer took at least 600 ms.
    QCOMPARE_GE(paints.count, 3);
}

void TestHttpClient::quitDuringBlockingGetEndsTheRun()
{
    QWidget window;
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Quit chosen from a window-system event while the request is out, as a
    // person would: the first repaint of the window.
    struct QuitOnPaint : QObject {
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                QuitAction::instance()->trigger();
            return false;
        }
    } quitter;
    FakeWebService service;
    FakeAnswer answer = FakeAnswer::withStatus(200, "abc");
    answer.fault = Fault::Trickle;
    answer.trickleInterval = 200ms;
    service.setPathAnswer("/slow", answer);
    bool returned = false;

    // The run must end with code 0 from inside the GET, so the line after the GET is never reached
    // and returned stays false.
    const auto ended = TestSupport::endOf([&] {
        // The filter is installed and the repaint requested inside the run, so the paint that
        // triggers Quit arrives while the GET waits.
        window.installEventFilter(&quitter);
        window.update();
        HttpClient().get(service.baseAddress() + QStringLiteral("/slow"));
        returned = true;
    });
    // Removed so that later paints of the window cannot trigger Quit again.
    window.removeEventFilter(&quitter);
    QCOMPARE(ended, std::optional<int>(0));
    QVERIFY(!returned);
}

void TestHttpClient::silenceGivesEmptyTextAfterInactivity()
{
    FakeWebService service;
    // Only the fault is set, so the service accepts the request and never answers it.
    service.setPathAnswer("/quiet", FakeAnswer{.fault = Fault::Silence});
    HttpClient client;
    client.setInactivityTimeout(300ms);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(client.get(service.baseAddress() + QStringLiteral("/quiet")), QByteArray());
    // Given up no earlier than the timeout, and by the injected timeout rather
    // than the 30 seconds of real requests.
    QVERIFY(clock.elapsed() >= 300);
    QVERIFY(clock.elapsed() < 20000);
    // The client gave up after its single request without trying again.
    QCOMPARE(service.requests().size(), 1);
}

void TestHttpClient::slowTrickleIsNotCutOff()
{
    // Twenty bytes, one every 100 ms: the answer takes four times the timeout.
    FakeWebService service;
    FakeAnswer answer = FakeAnswer::withStatus(200, "0123456789abcdefghij");
    answer.fault = Fault::Trickle;
    service.setPathAnswer("/slow", answer);
    const QString address = service.baseAddress() + QStringLiteral("/slow");

    HttpClient client;
    // The whole answer outlasts this 500 ms timeout yet must arrive complete, so the timeout has
    // to count time without data, not total time.
    client.setInactivityTimeout(500ms);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(client.get(address), answer.body);
    // Confirms the answer really outlasted the timeout; a faster answer would prove nothing here.
    QVERIFY(clock.elapsed() > 500);

    const QString file = m_dir.filePath(QStringLiteral("slow"));
    const AsyncOutcome outcome = download(address, file, 500ms);
    QVERIFY(outcome.completed);
    QCOMPARE(readFile(file), answer.body);
}

void TestHttpClient::failedAnswersGiveEmptyText_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("truncated body") << Fault::Truncate;
    QTest::newRow("closed without answer") << Fault::Close;
    QTest::newRow("reset mid-body") << Fault::Reset;
}

void TestHttpClient::failedAnswersGiveEmptyText()
{
    QFETCH(Fault, fault);
    FakeWebService service;
    // A 4000-byte body leaves room for faults to cut it mid-body.
    FakeAnswer answer = FakeAnswer::withStatus(200, QByteArray(4000, 'x'));
    answer.fault = fault;
    service.setPathAnswer("/broken", answer);
    QCOMPARE(HttpClient().get(service.baseAddress() + QStringLiteral("/broken")), QByteArray());
    // A refused connection gives empty text too, in every row.
    QCOMPARE(HttpClient().get(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())), QByteArray());
}

void TestHttpClient::downloadFailures_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("error");
    // Faults that cut the connection report RemoteHostClosedError, silence reports
    // SocketTimeoutError and a closed port reports ConnectionRefusedError.
    QTest::newRow("truncated body") << Fault::Truncate << false << int(QAbstractSocket::RemoteHostClosedError);
    QTest::newRow("reset mid-body") << Fault::Reset << false << int(QAbstractSocket::RemoteHostClosedError);
    QTest::newRow("closed without answer") << Fault::Close << false << int(QAbstractSocket::RemoteHostClosedError);
    QTest::newRow("no progress") << Fault::Silence << false << int(QAbstractSocket::SocketTimeoutError);
    QTest::newRow("refused") << Fault::None << true << int(QAbstractSocket::ConnectionRefusedError);
}

void TestHttpClient::downloadFailures()
{
    QFETCH(Fault, fault);
    QFETCH(bool, refused);
    FakeWebService service;
    FakeAnswer answer = FakeAnswer::withStatus(200, QByteArray(4000, 'x'));
    answer.fault = fault;
    service.setPathAnswer("/broken.zip", answer);
    const QString address = refused ? QStringLiteral("http://127.0.0.1:%1/broken.zip").arg(closedPort())
                                    : service.baseAddress() + QStringLiteral("/broken.zip");

    // The 300 ms timeout keeps the silence row short.
    const AsyncOutcome outcome = download(address, m_dir.filePath(QStringLiteral("broken.zip")), 300ms);
    QVERIFY(outcome.failed);
    QVERIFY(!outcome.completed);
    QTEST(outcome.error, "error");
}

// A 404 completes normally, and a second download started from inside the completion handler must
// also run to completion without any error signal.
void TestHttpClient::nextRequestFromCompletionHandler()
{
    FakeWebService service;
    service.setPathAnswer("/first", FakeAnswer::withStatus(404, "missing"));
    service.setPathAnswer("/second", FakeAnswer::withStatus(200, "found"));
    const QString first = m_dir.filePath(QStringLiteral("first"));
    const QString second = m_dir.filePath(QStringLiteral("second"));

    HttpFileDownload client;
    QList<int> statuses;
    connect(&client, &HttpFileDownload::downloadComplete, this,
            [&](const QString &, int status, const HttpHeaders &, const QFileInfo &) {
                statuses << status;
                // Only the first completion starts another request, so exactly two run.
                if (statuses.size() == 1)
                    client.get(service.baseAddress() + QStringLiteral("/second"), QFileInfo(second));
            });
    QSignalSpy errors(&client, &HttpFileDownload::error);
    client.get(service.baseAddress() + QStringLiteral("/first"), QFileInfo(first));
    QVERIFY(QTest::qWaitFor([&] { return statuses.size() == 2; }, 10000));
    QCOMPARE(statuses, QList<int>({404, 200}));
    QCOMPARE(readFile(first), QByteArray("missing"));
    QCOMPARE(readFile(second), QByteArray("found"));
    QVERIFY(errors.isEmpty());
}

// The file of a finished download is let go once its completion is told,
// also when no request follows it.
void TestHttpClient::finishedDownloadLetsGoOfItsFile()
{
    FakeWebService service;
    service.setPathAnswer("/file", FakeAnswer::withStatus(200, "body"));
    const QString file = m_dir.filePath(QStringLiteral("file"));
    const auto openFiles = [] {
        // Each entry of /proc/self/fd is a link to a file the process holds open, so this check
        // works only on Linux.
        const QDir fds(QStringLiteral("/proc/self/fd"));
        QStringList targets;
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
            targets << QFile::symLinkTarget(fds.filePath(fd));
        return targets;
    };
    HttpFileDownload client;
    // Run twice on one client: the file must be released after a download followed by another, and
    // after the last one with none following.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(download(client, service.baseAddress() + QStringLiteral("/file"), file).completed);
        QCOMPARE(readFile(file), QByteArray("body"));
        QVERIFY(!openFiles().contains(file));
    }
}

void TestHttpClient::largeBodyStreamsToFile()
{
    constexpr qint64 size = 50 * 1024 * 1024;
    FakeWebService service;
    // No status or body is set; the service generates size bytes, the same ones generatedBytes
    // yields below.
    FakeAnswer answer;
    answer.generatedSize = size;
    service.setPathAnswer("/big.bin", answer);
    const QString file = m_dir.filePath(QStringLiteral("big.bin"));

    const AsyncOutcome outcome = download(service.baseAddress() + QStringLiteral("/big.bin"), file);
    QVERIFY(outcome.completed);
    QCOMPARE(QFileInfo(file).size(), size);

    // Every piece is on disk by the time its progress is told, and no piece
    // is larger than the socket's bounded buffer: the body never gathers in
    // memory.
    qint64 previous = 0;
    for (qsizetype i = 0; i < outcome.progress.size(); ++i) {
        const auto [received, total] = outcome.progress[i];
        QCOMPARE(total, size);
        QCOMPARE(outcome.sizeOnDiskAtProgress[i], received);
        // The row index is the failure message, naming the progress step that delivered an
        // oversized piece.
        QVERIFY2(received - previous <= HttpFileDownload::kReadBufferSize, qPrintable(QString::number(i)));
        // Progress must grow strictly, so no signal repeats an earlier count.
        QVERIFY(received > previous);
        previous = received;
    }
    QCOMPARE(previous, size);

    QCryptographicHash expected(QCryptographicHash::Md5);
    // The expected digest is built in 1 MiB chunks; qMin trims the last chunk whenever the size is
    // not a whole number of MiB.
    for (qint64 offset = 0; offset < size; offset += 1024 * 1024)
        expected.addData(FakeWebService::generatedBytes(offset, qMin<qint64>(1024 * 1024, size - offset)));
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCryptographicHash actual(QCryptographicHash::Md5);
    // Hashes the file by reading the device; a false return means the file could not be read.
    QVERIFY(actual.addData(&written));
    QCOMPARE(actual.result().toHex(), expected.result().toHex());
}

KOLVI_TEST_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
