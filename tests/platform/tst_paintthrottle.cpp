#include "core/App.h"
#include "platform/run/MainThread.h"
#include "platform/ui/PaintThrottle.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QProgressBar>

using namespace std::chrono_literals;

namespace {

// Records what a control showed each time it was drawn.
class DrawnStates : public QObject {
public:
    DrawnStates(QWidget *control, std::function<QString()> state)
        : m_state(std::move(state))
    {
        control->installEventFilter(this);
    }
    QStringList drawn;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            drawn << m_state();
        return false;
    }

private:
    std::function<QString()> m_state;
};

} // namespace

// A window redrawn at most once per interval, every change still drawn.
class TestPaintThrottle : public QObject {
    Q_OBJECT
private slots:
    void redrawsHeldBackThenMade_data();
    void redrawsHeldBackThenMade();
    void redrawsInQuietMoments();
};

void TestPaintThrottle::redrawsHeldBackThenMade_data()
{
    // A label's new text asks to be drawn later, a progress bar's new value
    // at once.
    QTest::addColumn<bool>("bar");
    // While the run waits for an answer, the window still redraws.
    QTest::addColumn<bool>("duringWait");
    QTest::newRow("label text") << false << false;
    QTest::newRow("progress bar value") << true << false;
    QTest::newRow("label text, during a wait") << false << true;
}

void TestPaintThrottle::redrawsHeldBackThenMade()
{
    QFETCH(bool, bar);
    QFETCH(bool, duringWait);
    QWidget window;
    // Of a fixed size: no change lays the window out again, which would draw
    // it by another way.
    window.setFixedSize(300, 100);
    auto *label = new QLabel(QStringLiteral("0"), &window);
    label->setGeometry(10, 10, 200, 30);
    auto *progress = new QProgressBar(&window);
    progress->setGeometry(10, 50, 200, 30);
    progress->setValue(0);
    QWidget *control = bar ? static_cast<QWidget *>(progress) : label;
    DrawnStates states(control, [&] { return bar ? QString::number(progress->value()) : label->text(); });
    const auto change = [&](int value) {
        if (bar)
            progress->setValue(value);
        else
            label->setText(QString::number(value));
        QCoreApplication::sendPostedEvents();
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(!states.drawn.isEmpty());

    qint64 now = 0;
    PaintThrottle *throttle = PaintThrottle::install(&window);
    QCOMPARE(PaintThrottle::install(&window), throttle);
    throttle->setInterval(50ms);
    throttle->setClock([&] { return now; });

    states.drawn.clear();
    change(10);
    QCOMPARE(states.drawn, QStringList{"10"});
    // Within the interval nothing is drawn, however often the control changes.
    now = 5;
    change(20);
    change(30);
    QCOMPARE(states.drawn, QStringList{"10"});
    // Once it is over, the last state is drawn without any further change.
    const auto lastDrawn = [&] { return states.drawn.value(states.drawn.size() - 1) == QStringLiteral("30"); };
    if (duringWait)
        QVERIFY2(MainThread::waitUntil(lastDrawn, QDeadlineTimer(5000)), qPrintable(states.drawn.join(u' ')));
    else
        QTRY_VERIFY(lastDrawn());
    QVERIFY(!states.drawn.contains(QStringLiteral("20")));
}

// Where the run tells when it waits anyway, a due redraw waits for that
// moment, but no longer than the grace.
void TestPaintThrottle::redrawsInQuietMoments()
{
    QWidget window;
    window.setFixedSize(300, 100);
    auto *label = new QLabel(QStringLiteral("0"), &window);
    label->setGeometry(10, 10, 200, 30);
    DrawnStates states(label, [&] { return label->text(); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(!states.drawn.isEmpty());

    qint64 now = 0;
    PaintThrottle *throttle = PaintThrottle::install(&window);
    throttle->setInterval(50ms);
    throttle->setClock([&] { return now; });
    throttle->preferQuietMoments(200ms);
    states.drawn.clear();
    const auto change = [&](const char *text) {
        label->setText(QString::fromLatin1(text));
        QCoreApplication::sendPostedEvents();
    };
    const auto quietMoment = [&] {
        throttle->quietMoment();
        QCoreApplication::sendPostedEvents();
    };

    // Due, but the run is busy: held until it waits.
    change("1");
    QVERIFY(states.drawn.isEmpty());
    quietMoment();
    QCOMPARE(states.drawn, QStringList{"1"});
    // A quiet moment within the interval draws nothing.
    now = 10;
    change("2");
    quietMoment();
    QCOMPARE(states.drawn, QStringList{"1"});
    now = 60;
    quietMoment();
    QCOMPARE(states.drawn, QStringList({"1", "2"}));
    // A run that never waits is still drawn, once the grace is over.
    now = 200;
    change("3");
    QCOMPARE(states.drawn, QStringList({"1", "2"}));
    QTRY_COMPARE_WITH_TIMEOUT(states.drawn.value(2), QStringLiteral("3"), 5000);
    // Without the preference a due redraw is made at once again.
    throttle->preferQuietMoments(0ms);
    now = 400;
    change("4");
    QCOMPARE(states.drawn.value(3), QStringLiteral("4"));
}

KOLVI_TEST_MAIN(TestPaintThrottle)
#include "tst_paintthrottle.moc"
