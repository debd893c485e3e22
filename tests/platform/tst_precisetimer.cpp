#include "core/App.h"
#include "platform/run/PreciseTimer.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace std::chrono_literals;

// A timer that fires once, never before it is due, and not at all once
// stopped or started anew.
class TestPreciseTimer : public QObject {
    Q_OBJECT
private slots:
    void firesOnceWhenDue_data();
    void firesOnceWhenDue();
    void stoppedTimerStaysQuiet();
};

void TestPreciseTimer::firesOnceWhenDue_data()
{
    // How long the caller keeps the event loop from running after the first
    // start, and the delay it then starts the timer with anew (0: not again).
    QTest::addColumn<int>("busyMs");
    QTest::addColumn<int>("restartMs");
    QTest::newRow("started once") << 0 << 0;
    QTest::newRow("started anew before it is due") << 0 << 60;
    // Expired while nobody listened: the old expiry is not the new one.
    QTest::newRow("started anew after an unnoticed expiry") << 10 << 60;
}

void TestPreciseTimer::firesOnceWhenDue()
{
    QFETCH(int, busyMs);
    QFETCH(int, restartMs);
    PreciseTimer timer;
    int fired = 0;
    qint64 firedAfter = -1;
    QElapsedTimer since;
    connect(&timer, &PreciseTimer::timeout, this, [&] {
        ++fired;
        firedAfter = since.elapsed();
    });
    since.start();
    timer.start(2ms);
    QVERIFY(timer.isActive());
    qint64 due = 2;
    if (busyMs > 0) {
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < busyMs) {
        }
    }
    if (restartMs > 0) {
        since.start();
        timer.start(std::chrono::milliseconds(restartMs));
        due = restartMs;
    }
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 5000);
    QVERIFY2(firedAfter >= due, qPrintable(QString::number(firedAfter)));
    QVERIFY(!timer.isActive());
    // Nothing more comes, also not after a later timer's whole delay.
    bool later = false;
    QTimer::singleShot(due + 20, this, [&] { later = true; });
    QTRY_VERIFY(later);
    QCOMPARE(fired, 1);
}

void TestPreciseTimer::stoppedTimerStaysQuiet()
{
    PreciseTimer timer;
    int fired = 0;
    connect(&timer, &PreciseTimer::timeout, this, [&] { ++fired; });
    timer.start(2ms);
    // Expired unnoticed before it is stopped.
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < 10) {
    }
    timer.stop();
    QVERIFY(!timer.isActive());
    bool later = false;
    QTimer::singleShot(30, this, [&] { later = true; });
    QTRY_VERIFY(later);
    QCOMPARE(fired, 0);
}

KOLVI_TEST_MAIN(TestPreciseTimer)
#include "tst_precisetimer.moc"
