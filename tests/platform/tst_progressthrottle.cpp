/*
 * Drives ProgressThrottle with a clock the test sets by hand, so each offer, flush and drop
 * happens at an exact millisecond and the values that the progress signal delivers can be compared
 * as one list. A second case leaves a value waiting with nothing more done and checks that it
 * still goes out once the event loop runs.
 */
#include "core/App.h"
#include "platform/ui/ProgressThrottle.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

// Progress passed on at most once per interval, the last value never lost.
class TestProgressThrottle : public QObject {
    Q_OBJECT
private slots:
    void coalesces_data();
    void coalesces();
    void waitingValueGoesOutWhenTheTransferStalls();
};

void TestProgressThrottle::coalesces_data()
{
    // Steps, separated by blanks: "o5@12" offers 5 at 12 ms, "f@12" flushes
    // and "d@12" drops at 12 ms. The interval is 16 ms.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<qint64>>("delivered");

    QTest::newRow("first at once") << "o1@0" << QList<qint64>{1};
    QTest::newRow("within the interval the last one waits for the flush")
        << "o1@0 o2@5 o3@10 f@12" << QList<qint64>{1, 3};
    QTest::newRow("past the interval at once") << "o1@0 o2@16 o3@40" << QList<qint64>{1, 2, 3};
    QTest::newRow("a later value past the interval replaces the waiting one")
        << "o1@0 o2@5 o3@20 f@21" << QList<qint64>{1, 3};
    QTest::newRow("flushed values go out once") << "o1@0 o2@5 f@6 f@7" << QList<qint64>{1, 2};
    // Traced: 1 goes out at 0, 2 at 5 waits, the flush at 6 sends it and restarts the interval, so
    // 3 at 20 is only 14 ms later and waits for the flush at 21.
    QTest::newRow("a flush starts the interval anew") << "o1@0 o2@5 f@6 o3@20 f@21" << QList<qint64>{1, 2, 3};
    QTest::newRow("dropped values never go out") << "o1@0 o2@5 d@6 f@7 o3@30" << QList<qint64>{1, 3};
    QTest::newRow("nothing offered, nothing flushed") << "f@0 d@1 f@2" << QList<qint64>{};
}

void TestProgressThrottle::coalesces()
{
    QFETCH(QString, steps);
    QFETCH(QList<qint64>, delivered);

    qint64 now = 0;
    ProgressThrottle throttle;
    throttle.setInterval(16ms);
    // The throttle asks this lambda for the time, so setting now moves its clock without any real
    // waiting.
    throttle.setClock([&] { return now; });
    QList<qint64> received;
    connect(&throttle, &ProgressThrottle::progress, this, [&](qint64 value, qint64 total) {
        // The total travels with its value.
        QCOMPARE(total, value * 10);
        received << value;
    });
    for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The letter is cut off before splitting at '@', so "o5@12" gives 5 and 12, and "f@12"
        // gives an empty first part and 12.
        const QStringList parts = step.mid(1).split(QLatin1Char('@'));
        now = parts.last().toLongLong();
        if (step.startsWith(QLatin1Char('o')))
            throttle.offer(parts.first().toLongLong(), parts.first().toLongLong() * 10);
        else if (step.startsWith(QLatin1Char('f')))
            throttle.flush();
        else
            throttle.drop();
    }
    QCOMPARE(received, delivered);
}

void TestProgressThrottle::waitingValueGoesOutWhenTheTransferStalls()
{
    qint64 now = 0;
    ProgressThrottle throttle;
    throttle.setInterval(50ms);
    throttle.setClock([&] { return now; });
    QSignalSpy spy(&throttle, &ProgressThrottle::progress);
    throttle.offer(1, 10);
    now = 5;
    throttle.offer(2, 10);
    QCOMPARE(spy.count(), 1);
    QVERIFY(throttle.hasWaiting());
    // No further offer and no flush: the waiting value still goes out.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
    QCOMPARE(spy.last(), (QList<QVariant>{qint64(2), qint64(10)}));
    QVERIFY(!throttle.hasWaiting());
}

KOLVI_TEST_MAIN(TestProgressThrottle)
#include "tst_progressthrottle.moc"
