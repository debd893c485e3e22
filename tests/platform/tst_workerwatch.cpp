#include "core/App.h"
#include "platform/run/Termination.h"
#include "platform/run/UnexpectedError.h"
#include "platform/run/WorkerThread.h"
#include "platform/run/WorkerWatch.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSemaphore>
#include <QWidget>

using namespace std::chrono_literals;

namespace {

// Shows 1 until the test lets it go on, then 2 as its final value, and ends
// as the test asked: normally, with an error, or when stopped.
class GatedWorker : public WorkerThread {
public:
    enum class Ending { Normally, WithError, WhenStopped };

    explicit GatedWorker(Ending ending)
        : m_ending(ending)
    {
    }

    QSemaphore gate;
    std::atomic<int> value{0};

protected:
    void Event_Run() override
    {
        value = 1;
        const QDeadlineTimer deadline(30s);
        while (!gate.tryAcquire(1, 10)) {
            throwIfStopped();
            if (deadline.hasExpired())
                throw UnexpectedError(QStringLiteral("The test never let the worker go on"));
        }
        value = 2;
        if (m_ending == Ending::WithError)
            throw UnexpectedError(QStringLiteral("The worker failed"));
    }
    QString workName() const override { return QStringLiteral("test"); }

private:
    Ending m_ending;
};

// A window that owns a running worker and stops it as it goes, as the update
// window does when a test or a benchmark deletes it.
class WindowWithWorker : public QWidget {
public:
    WindowWithWorker()
    {
        setAttribute(Qt::WA_DeleteOnClose);
        worker = new GatedWorker(GatedWorker::Ending::WhenStopped);
        worker->setParent(this);
        worker->start();
    }
    ~WindowWithWorker() override { worker->stop(); }

    GatedWorker *worker = nullptr;
};

} // namespace

Q_DECLARE_METATYPE(GatedWorker::Ending)

// Watching a worker from the main thread: progress while it runs, its results
// only after it ended well, and read after that end.
class TestWorkerWatch : public QObject {
    Q_OBJECT
private slots:
    void init() { Termination::clearRecordedEnd(); }
    void cleanup() { Termination::clearRecordedEnd(); }

    void handsOverOnlyAfterASuccessfulEnd_data();
    void handsOverOnlyAfterASuccessfulEnd();
    void stopFromTheDestructorOfAClosedWindow();
};

void TestWorkerWatch::handsOverOnlyAfterASuccessfulEnd_data()
{
    QTest::addColumn<GatedWorker::Ending>("ending");
    QTest::addColumn<int>("handOvers");

    QTest::newRow("ends normally") << GatedWorker::Ending::Normally << 1;
    QTest::newRow("fails") << GatedWorker::Ending::WithError << 0;
    QTest::newRow("stopped") << GatedWorker::Ending::WhenStopped << 0;
}

void TestWorkerWatch::handsOverOnlyAfterASuccessfulEnd()
{
    QFETCH(GatedWorker::Ending, ending);
    QFETCH(int, handOvers);

    TestSupport::DialogRecorder dialogs;
    GatedWorker worker(ending);
    QList<int> shown;
    QList<int> handedOver;
    worker.start();
    QPointer<WorkerWatch> watch = new WorkerWatch(
        worker, 1ms, {[&] { shown << worker.value.load(); }, [&] { handedOver << worker.value.load(); }}, this);

    // Progress is shown while the worker runs; nothing is taken over yet.
    QTRY_VERIFY(shown.contains(1));
    QVERIFY(handedOver.isEmpty());

    if (ending == GatedWorker::Ending::WhenStopped) {
        worker.stop();
        QVERIFY(worker.isFinished());
    } else {
        worker.gate.release();
        QVERIFY(worker.wait(30000));
    }
    if (ending == GatedWorker::Ending::WithError) {
        // The failure's message ends the run: nothing runs after it.
        QTRY_COMPARE(Termination::recordedEnd(), std::optional<int>(0));
        QCOMPARE(dialogs.messages.size(), 1);
    } else {
        // Once it has stopped the watch goes away: no tick runs after that.
        QTRY_VERIFY(watch.isNull());
    }
    QCOMPARE(worker.failed(), handOvers == 0);
    QCOMPARE(handedOver.size(), handOvers);
    if (handOvers) {
        // The last progress and the results are the final values.
        QCOMPARE(shown.last(), 2);
        QCOMPARE(handedOver.first(), 2);
    }
}

void TestWorkerWatch::stopFromTheDestructorOfAClosedWindow()
{
    // Closed, the window is given up for later deletion; deleted at once
    // instead, its destructor waits for the worker while that deletion is
    // due: the wait must not delete the window a second time.
    QPointer<WindowWithWorker> window = new WindowWithWorker;
    window->show();
    QVERIFY(QTest::qWaitFor([&] { return window->worker->value.load() == 1; }, 5000));
    window->close();
    delete window.data();
    QVERIFY(window.isNull());
}

KOLVI_TEST_MAIN(TestWorkerWatch)
#include "tst_workerwatch.moc"
