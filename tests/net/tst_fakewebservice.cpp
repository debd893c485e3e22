/*
 * Starts the fake web service executable as a child process, hands it a directory of canned
 * answers, a directory of files, a log path, a forced status for one request type and a fault for
 * one path, then reads the port it prints as its first output line. Plain HttpClient GETs then
 * check each body: the canned answer whatever the forced status, a file under a decoded path,
 * empty text for the faulted path, and "Not found" for a path leaving the files directory. Finally
 * the service is stopped and its log must hold every request head in order.
 */
#include "platform/net/HttpClient.h"
#include "support/TestSupport.h"

#include "core/App.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

// The fake web service as the separate process that the demo and whole runs
// of the launcher start.
class TestFakeWebService : public QObject {
    Q_OBJECT
private slots:
    void servesScriptAndFilesAndLogsRequests();

private:
    // Returns an empty array when the file cannot be opened, so a missing log still fails the
    // comparison against the expected non-empty text.
    QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

void TestFakeWebService::servesScriptAndFilesAndLogsRequests()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("answers")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("files/Some Folder")));
    // A failed open is recorded as a test failure, but QVERIFY's return leaves only this lambda,
    // so the later writes still run.
    const auto write = [&](const QString &relative, const QByteArray &content) {
        QFile file(dir.filePath(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    write(QStringLiteral("answers/loginUser.xml"), "<result>ok</result>");
    write(QStringLiteral("answers/checkUpdates.xml"), "<error/>");
    write(QStringLiteral("files/Some Folder/app.zip"), "zip bytes");
    write(QStringLiteral("files/broken.bin"), "0123456789");
    const QString log = dir.filePath(QStringLiteral("requests.log"));

    QProcess service;
    TestSupport::endWithTest(service);
    // checkUpdates is forced to status 500 while its body stays "<error/>", and /broken.bin is cut
    // short, which the GETs below expect as "<error/>" and empty text respectively.
    service.start(QStringLiteral(KOLVI_FAKE_WEB_SERVICE),
                  {QStringLiteral("--answers"), dir.filePath(QStringLiteral("answers")), QStringLiteral("--files"),
                   dir.filePath(QStringLiteral("files")), QStringLiteral("--log"), log, QStringLiteral("--status"),
                   QStringLiteral("checkUpdates=500"), QStringLiteral("--fault"),
                   QStringLiteral("/broken.bin=truncate")});
    QVERIFY(service.waitForStarted(10000));
    // Kills the process on every way out of the test, including the early return of a failed
    // QVERIFY, so no service outlives the run.
    const auto stop = qScopeGuard([&] {
        service.kill();
        service.waitForFinished(10000);
    });
    // The service's first output line carries its listening port; up to 10 s is allowed for it to
    // appear.
    QVERIFY(QTest::qWaitFor([&] { return service.canReadLine(); }, 10000));
    bool ok = false;
    const int port = service.readLine().trimmed().toInt(&ok);
    QVERIFY(ok && port > 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    HttpClient client;
    QCOMPARE(client.get(base + QStringLiteral("/request.php?t=loginUser&mac=00&l=mac")),
             QByteArray("<result>ok</result>"));
    QCOMPARE(client.get(base + QStringLiteral("/request.php?t=checkUpdates&mac=00&uid=1&l=mac")),
             QByteArray("<error/>"));
    // The %20 in the request must resolve to the space in "Some Folder" for the file body to come
    // back.
    QCOMPARE(client.get(base + QStringLiteral("/Some%20Folder/app.zip")), QByteArray("zip bytes"));
    QCOMPARE(client.get(base + QStringLiteral("/broken.bin")), QByteArray());
    // The "/.." is sent as typed (the log below shows it), and the service must answer "Not found"
    // rather than serve the answers directory.
    QCOMPARE(client.get(base + QStringLiteral("/../answers/loginUser.xml")), QByteArray("Not found"));

    // The log is read only once the process has ended, so every request line is in it before the
    // comparison.
    service.terminate();
    QVERIFY(service.waitForFinished(10000));
    // Each logged request is its request line, then these header lines and a blank line, with "\n"
    // line ends.
    const QByteArray hostLines = "Host: 127.0.0.1:" + QByteArray::number(port) + "\nAccept: */*\nAccept-Language: en\n\n";
    QCOMPARE(readFile(log), "GET /request.php?t=loginUser&mac=00&l=mac HTTP/1.0\n" + hostLines
                                + "GET /request.php?t=checkUpdates&mac=00&uid=1&l=mac HTTP/1.0\n" + hostLines
                                + "GET /Some%20Folder/app.zip HTTP/1.0\n" + hostLines
                                + "GET /broken.bin HTTP/1.0\n" + hostLines
                                + "GET /../answers/loginUser.xml HTTP/1.0\n" + hostLines);
}

KOLVI_TEST_MAIN(TestFakeWebService)
#include "tst_fakewebservice.moc"
