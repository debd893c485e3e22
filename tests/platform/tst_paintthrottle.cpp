#include "core/App.h"
#include "platform/PaintThrottle.h"
#include "support/TestSupport.h"

#include <QLabel>

using namespace std::chrono_literals;

namespace {

// A label that remembers what it showed each time it was drawn.
class DrawnLabel : public QLabel {
public:
    using QLabel::QLabel;
    QStringList drawn;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        drawn << text();
        QLabel::paintEvent(event);
    }
};

} // namespace

// A window redrawn at most once per interval, every change still drawn.
class TestPaintThrottle : public QObject {
    Q_OBJECT
private slots:
    void redrawsHeldBackThenMade_data();
    void redrawsHeldBackThenMade();
};

void TestPaintThrottle::redrawsHeldBackThenMade_data()
{
    // Whether a change asks to be drawn later (a label's text) or at once.
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("deferred redraw") << false;
    QTest::newRow("immediate redraw") << true;
}

void TestPaintThrottle::redrawsHeldBackThenMade()
{
    QFETCH(bool, atOnce);
    QWidget window;
    // Of a fixed size: no new text lays the window out again, which would
    // draw it by another way.
    window.setFixedSize(300, 100);
    auto *label = new DrawnLabel(QStringLiteral("start"), &window);
    label->setGeometry(10, 10, 200, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(!label->drawn.isEmpty());

    qint64 now = 0;
    PaintThrottle *throttle = PaintThrottle::install(&window);
    QCOMPARE(PaintThrottle::install(&window), throttle);
    throttle->setInterval(50ms);
    throttle->setClock([&] { return now; });
    const auto change = [&](const QString &text) {
        label->setText(text);
        if (atOnce)
            label->repaint();
        QCoreApplication::sendPostedEvents();
    };

    label->drawn.clear();
    change(QStringLiteral("one"));
    QCOMPARE(label->drawn, QStringList{"one"});
    // Within the interval nothing is drawn, however often the text changes.
    now = 5;
    change(QStringLiteral("two"));
    change(QStringLiteral("three"));
    QCOMPARE(label->drawn, QStringList{"one"});
    // Once it is over, the last text is drawn without any further change.
    QTRY_COMPARE(label->drawn.value(label->drawn.size() - 1), QStringLiteral("three"));
    QVERIFY(!label->drawn.contains(QStringLiteral("two")));
}

KOLVI_TEST_MAIN(TestPaintThrottle)
#include "tst_paintthrottle.moc"
