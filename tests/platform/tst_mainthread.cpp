#include "core/App.h"
#include "platform/run/MainThread.h"
#include "platform/run/UnexpectedError.h"
#include "support/TestSupport.h"

#include <QTimer>

// The synchronous wait of the main thread: what it holds back comes after it,
// in the order it came, and a timer's call only once.
class TestMainThread : public QObject {
    Q_OBJECT
private slots:
    void heldCallsComeOnceInTheirOrder_data();
    void heldCallsComeOnceInTheirOrder();
};

void TestMainThread::heldCallsComeOnceInTheirOrder_data()
{
    QTest::addColumn<int>("waits");
    QTest::newRow("one wait") << 1;
    // As a request waits for its connection, then for each piece of the
    // answer, with no turn of the event loop in between.
    QTest::newRow("several waits of one request") << 4;
}

void TestMainThread::heldCallsComeOnceInTheirOrder()
{
    QFETCH(int, waits);
    QStringList delivered;
    const auto record = [&](const QString &what) { return ErrorGuard::slot([&delivered, what] { delivered << what; }); };
    QTimer repeating;
    int dueTimes = 0; // seen at once, unguarded
    connect(&repeating, &QTimer::timeout, this, [&] { ++dueTimes; });
    connect(&repeating, &QTimer::timeout, this, record(QStringLiteral("timer")));
    // Started only once the first deferred call is held, so that it is
    // second however the event loop orders posted calls and timers.
    QTimer::singleShot(0, this, record(QStringLiteral("deferred 0")));
    QTimer::singleShot(0, this, [&] { repeating.start(1); });

    QStringList expected{QStringLiteral("deferred 0"), QStringLiteral("timer")};
    for (int wait = 0; wait < waits; ++wait) {
        if (wait > 0) {
            QTimer::singleShot(0, this, record(QStringLiteral("deferred %1").arg(wait)));
            expected << QStringLiteral("deferred %1").arg(wait);
        }
        // The timer comes due several times in every wait.
        const int until = dueTimes + 3;
        QVERIFY(MainThread::waitUntil([&] { return dueTimes >= until; }, QDeadlineTimer(10000)));
    }
    repeating.stop();
    QCOMPARE(delivered, QStringList());

    // Posted after the waits: it comes after everything they held.
    QTimer::singleShot(0, this, record(QStringLiteral("after the waits")));
    expected << QStringLiteral("after the waits");
    QTRY_VERIFY(delivered.contains(QStringLiteral("after the waits")));
    QCOMPARE(delivered, expected);
}

KOLVI_TEST_MAIN(TestMainThread)
#include "tst_mainthread.moc"
