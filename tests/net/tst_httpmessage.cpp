/*
 * Tests two connection-free pieces of HTTP/1.0 handling. HttpRequestTarget::fromAddress turns an
 * address string into a host, a port, a Host header value and the request-target bytes, or rejects
 * it. HttpResponseReader is fed raw reads in arrival order and returns only body bytes from each
 * one, while it records the status, the announced length and whether the body is complete. Both
 * tests are data-driven: each _data slot adds columns and rows, and its partner reads them by
 * column name, so the names in QTEST and QFETCH must match the addColumn names exactly.
 */
#include "platform/net/HttpMessage.h"
#include "support/TestSupport.h"

#include "core/App.h"

using Reads = QList<QByteArray>;

namespace {

// A response cut into reads of `size` bytes, as a slow line delivers it.
Reads inPieces(const QByteArray &response, qsizetype size)
{
    // The size must be above zero, or the loop never advances. For example, a 10-byte response
    // with size 4 gives reads of 4, 4 and 2 bytes, because mid clips the last piece at the end.
    Reads reads;
    for (qsizetype at = 0; at < response.size(); at += size)
        reads << response.mid(at, size);
    return reads;
}

} // namespace

// The two ends of an HTTP/1.0 exchange that need no connection: the request
// made from an address, and the response as its bytes arrive.
class TestHttpMessage : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs each _data slot first, then calls the matching slot once for each row it added.
    void requestTarget_data();
    void requestTarget();
    void responseReader_data();
    void responseReader();
};

void TestHttpMessage::requestTarget_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("hostHeader");
    QTest::addColumn<QByteArray>("target");

    // When the address names no port, port 80 is used and the Host header carries the bare host. A
    // named port (next row) is appended to the Host header as host:port.
    QTest::newRow("port 80 unless named") << "http://www.example.org/a/b.php?t=x&l=y" << "www.example.org" << 80
                                          << QByteArray("www.example.org") << QByteArray("/a/b.php?t=x&l=y");
    QTest::newRow("named port") << "http://10.0.0.1:8080/r.php" << "10.0.0.1" << 8080
                                << QByteArray("10.0.0.1:8080") << QByteArray("/r.php");
    // The scheme does not pick the port, so https still yields 80.
    QTest::newRow("scheme ignored") << "https://www.example.org/x" << "www.example.org" << 80
                                    << QByteArray("www.example.org") << QByteArray("/x");
    // Without a scheme, the text is still read as host[:port]/path.
    QTest::newRow("no scheme") << "www.example.org:81/x" << "www.example.org" << 81
                               << QByteArray("www.example.org:81") << QByteArray("/x");
    // An empty path becomes "/", and so does a path before a bare query on the next row.
    QTest::newRow("no path") << "http://www.example.org" << "www.example.org" << 80
                             << QByteArray("www.example.org") << QByteArray("/");
    QTest::newRow("query without path") << "http://h?a=1" << "h" << 80 << QByteArray("h") << QByteArray("/?a=1");
    // '#' is not taken as the start of a fragment. It stays inside the query value and is sent as
    // %23.
    QTest::newRow("a # belongs to its value") << "http://h/x?l=lab#1&p=a" << "h" << 80 << QByteArray("h")
                                              << QByteArray("/x?l=lab%231&p=a");
    // Existing escapes are passed through undecoded, and '+' is left as it is.
    QTest::newRow("encoded text kept") << "http://h/f%20g/a%26b.zip?p=a%3Db%0A%2B+" << "h" << 80 << QByteArray("h")
                                       << QByteArray("/f%20g/a%26b.zip?p=a%3Db%0A%2B+");
    QTest::newRow("delimiters kept") << "http://h/x;v=1,2$!'()*[]@:/?a=b?c/d@e:f" << "h" << 80 << QByteArray("h")
                                     << QByteArray("/x;v=1,2$!'()*[]@:/?a=b?c/d@e:f");
    // A request line cannot hold them raw; they reach the server encoded, and
    // it decodes them to what the address said.
    QTest::newRow("blank, control and non-ASCII") << "http://h/my folder/caf\u00e9\t.txt?l=lab 1&x" << "h" << 80
                                                  << QByteArray("h")
                                                  << QByteArray("/my%20folder/caf%C3%A9%09.txt?l=lab%201&x");
    // Each of these characters is percent-encoded with uppercase hex, for example '{' becomes %7B
    // and '\' becomes %5C.
    QTest::newRow("characters unsafe in a request line") << "http://h/a{b}|c^d`e\"f<g>h\\i?q=<x>" << "h" << 80
                                                         << QByteArray("h")
                                                         << QByteArray("/a%7Bb%7D%7Cc%5Ed%60e%22f%3Cg%3Eh%5Ci?q=%3Cx%3E");
    // A '%' not followed by two hex digits is itself encoded, so "100%/" becomes "100%25/" and a
    // trailing "5%" becomes "5%25".
    QTest::newRow("a stray percent sign") << "http://h/100%/x?d=5%" << "h" << 80 << QByteArray("h")
                                          << QByteArray("/100%25/x?d=5%25");
    // The same text for the server, in the form every escape takes.
    QTest::newRow("escapes in their usual form") << "http://h/%7euser/%e2%82%ac" << "h" << 80 << QByteArray("h")
                                                 << QByteArray("/~user/%E2%82%AC");
    // The path is not normalised. Repeated slashes and dot segments reach the server unchanged.
    QTest::newRow("double slash kept") << "http://h//a//b" << "h" << 80 << QByteArray("h") << QByteArray("//a//b");
    QTest::newRow("dot segments kept") << "http://h/a/../b/./c" << "h" << 80 << QByteArray("h")
                                       << QByteArray("/a/../b/./c");
    // The host is stored without brackets, but the Host header puts them back before the port.
    QTest::newRow("IPv6 literal") << "http://[::1]:8000/x" << "::1" << 8000 << QByteArray("[::1]:8000")
                                  << QByteArray("/x");
    // The user info before '@' is dropped from both the host and the Host header.
    QTest::newRow("user info not sent") << "http://me:secret@h:81/x" << "h" << 81 << QByteArray("h:81")
                                        << QByteArray("/x");
}

void TestHttpMessage::requestTarget()
{
    QFETCH(QString, address);
    const auto target = HttpRequestTarget::fromAddress(address);
    // An empty result means the address was rejected. QVERIFY ends the row here so the fields
    // below are never read from it.
    QVERIFY(target);
    QTEST(target->host, "host");
    QTEST(int(target->port), "port");
    QTEST(target->hostHeader, "hostHeader");
    QTEST(target->requestTarget, "target");

    // Each of these must be rejected: an empty host, port 0, a port above 65535, a non-numeric
    // port, an unclosed IPv6 bracket and an empty string. qPrintable names the one that failed.
    for (const QString &unusable : {QStringLiteral("http:///x"), QStringLiteral("http://h:0/x"),
                                    QStringLiteral("http://h:70000/"), QStringLiteral("http://h:port/"),
                                    QStringLiteral("http://[::1/x"), QString()})
        QVERIFY2(!HttpRequestTarget::fromAddress(unusable), qPrintable(unusable));
}

void TestHttpMessage::responseReader_data()
{
    QTest::addColumn<Reads>("reads");
    QTest::addColumn<int>("status");          // 0: no head read
    QTest::addColumn<qint64>("contentLength"); // -1: none announced
    QTest::addColumn<QByteArray>("body");      // what the reader handed back
    // True once the announced length has been received in full.
    QTest::addColumn<bool>("bodyComplete");
    // True when a close at this point would leave a whole body. This includes a body with no
    // announced length, which only the close can end.
    QTest::addColumn<bool>("completeAtClose");
    QTest::addColumn<bool>("failed");

    // Reused below: its 5-byte body "hello" matches its Content-Length.
    const QByteArray whole = "HTTP/1.0 200 OK\r\nServer: x\r\nContent-Length: 5\r\n\r\nhello";
    QTest::newRow("one read") << Reads{whole} << 200 << qint64(5) << QByteArray("hello") << true << true << false;
    // The blank line that ends the head is split between "\r" and "\n" across reads, so the search
    // for the end of the head must carry over from one read to the next.
    QTest::newRow("head split inside its end")
        << Reads{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r", "\nhel", "lo"} << 200 << qint64(5)
        << QByteArray("hello") << true << true << false;
    // Each byte arrives in its own read, which makes 68 calls to take.
    QTest::newRow("byte by byte") << inPieces(whole, 1) << 200 << qint64(5) << QByteArray("hello") << true << true
                                  << false;
    // A bare LF is accepted as a line end, and here the closing "\n\n" also spans two reads.
    QTest::newRow("bare line feeds") << Reads{"HTTP/1.0 404 Not Found\nContent-Length: 2\n", "\nno"} << 404
                                     << qint64(2) << QByteArray("no") << true << true << false;
    // The body's own empty lines are body, not the head's end.
    QTest::newRow("empty lines in the body")
        << Reads{"HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n", "a\r\n\r\nb"} << 200 << qint64(6)
        << QByteArray("a\r\n\r\nb") << true << true << false;
    // Bytes past Content-Length are dropped, so "hello, and more" gives back only "hello".
    QTest::newRow("bytes beyond the length, same read")
        << Reads{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello, and more"} << 200 << qint64(5)
        << QByteArray("hello") << true << true << false;
    // Of "lo!!", only 2 bytes are taken; the third read adds nothing to the body.
    QTest::newRow("bytes beyond the length, later reads")
        << Reads{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhel", "lo!!", "more"} << 200 << qint64(5)
        << QByteArray("hello") << true << true << false;
    // With length 0 the body is complete as soon as the head ends, and "stray" is discarded.
    QTest::newRow("length 0") << Reads{"HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\nstray"} << 204
                              << qint64(0) << QByteArray() << true << true << false;
    // Only 5 of 10 bytes arrive, so neither completion flag is set and a close now would mean a
    // truncated body.
    QTest::newRow("body cut short") << Reads{"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhel", "lo"} << 200
                                    << qint64(10) << QByteArray("hello") << false << false << false;
    // Only the end of the connection ends such a body.
    QTest::newRow("no length announced") << Reads{"HTTP/1.0 200 OK\r\n\r\nhel", "lo"} << 200 << qint64(-1)
                                         << QByteArray("hello") << false << true << false;
    // A value that is not a number counts as no length: -1, with the body read until the close.
    QTest::newRow("unreadable length is none")
        << Reads{"HTTP/1.0 200 OK\r\nContent-Length: lots\r\n\r\nhello"} << 200 << qint64(-1)
        << QByteArray("hello") << false << true << false;
    // Header names match without regard to case, and the first Content-Length wins: 2 gives "he".
    QTest::newRow("first length counts")
        << Reads{"HTTP/1.0 200 OK\r\ncontent-length: 2\r\nContent-Length: 5\r\n\r\nhello"} << 200 << qint64(2)
        << QByteArray("he") << true << true << false;
    // With no blank line yet, the reader is still waiting; this is not a failure.
    QTest::newRow("head cut short") << Reads{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n"} << 0 << qint64(-1)
                                    << QByteArray() << false << false << false;
    // Text that does not open with a status line fails at once, and nothing is returned as body.
    QTest::newRow("not a response") << Reads{"<html>hello</html>\r\n\r\nmore"} << 0 << qint64(-1) << QByteArray()
                                    << false << false << true;
    // The status must be exactly three digits; "2000" fails.
    QTest::newRow("status not three digits") << Reads{"HTTP/1.0 2000 OK\r\n\r\nx"} << 0 << qint64(-1)
                                             << QByteArray() << false << false << true;
    // The head is delivered in 4096-byte reads, so the failure must come from the accumulated size
    // passing kMaxHeadSize without an end, not from any single read.
    QTest::newRow("head without end beyond its bound")
        << inPieces("HTTP/1.0 200 OK\r\n" + QByteArray(HttpResponseReader::kMaxHeadSize, 'h'), 4096) << 0
        << qint64(-1) << QByteArray() << false << false << true;
}

// Feeds every read in order and joins what take returns, then checks the reader's state after the
// last read.
void TestHttpMessage::responseReader()
{
    QFETCH(Reads, reads);
    QFETCH(int, status);
    HttpResponseReader reader;
    QByteArray body;
    for (const QByteArray &read : std::as_const(reads))
        body += reader.take(read);

    QTEST(body, "body");
    // Bytes dropped past the announced length must not count as received.
    QCOMPARE(reader.bodyReceived(), body.size());
    QCOMPARE(reader.headComplete(), status != 0);
    // The status is only compared when a head was read; column value 0 means none was.
    if (status != 0)
        QCOMPARE(reader.status(), status);
    QTEST(reader.contentLength(), "contentLength");
    QTEST(reader.bodyComplete(), "bodyComplete");
    QTEST(reader.completeAtClose(), "completeAtClose");
    QTEST(reader.failed(), "failed");
}

// Expands to the test executable's entry point for this class.
KOLVI_TEST_MAIN(TestHttpMessage)
#include "tst_httpmessage.moc"
