#include "platform/run/MainThread.h"

#include "platform/run/Dialogs.h"
#include "platform/run/Termination.h"
#include "platform/run/UnexpectedError.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QScopedValueRollback>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {

// Everything below belongs to the main thread.

struct HeldCall {
    // The call goes with it, as Qt drops a call whose receiver is gone.
    QPointer<QObject> receiver;
    bool fromTimer = false;
    std::function<void()> call;
};

// Also read by the guarded entries of workers, which are never held back.
std::atomic_int g_waits{0};
QList<HeldCall> g_held;
QList<QPointer<QObject>> g_heldDeletes;

// The run's own event whose delivery is in progress during a wait.
bool g_inRunDelivery = false;
QPointer<QObject> g_deliveryReceiver;
bool g_deliveryIsTimer = false;

// What moves the run on by itself, as opposed to what the window system
// brings (painting, keys, clicks, closing).
bool isRunEvent(QEvent::Type type)
{
    return type == QEvent::Timer || type == QEvent::MetaCall || type == QEvent::SockAct
        || type == QEvent::SockClose;
}

// QTimer::singleShot() with a delay fires through an object of this class,
// which is gone right after it fired: its call could not be delivered again.
// A Qt that names it otherwise fails the held single-shot timer's test.
bool isSingleShotTimer(const QObject *receiver)
{
    return qstrcmp(receiver->metaObject()->className(), "QSingleShotTimer") == 0;
}

// Installed on the application while a wait is out. The run's own events are
// delivered from inside it, marked, so that the guarded entries they reach
// know they must wait; window-system events pass unmarked.
class WaitFilter : public QObject {
protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        // An object given up before the wait may be the one whose code waits
        // (a window whose destructor waits for its worker): deleted here, it
        // would be deleted under its own feet. It goes once the wait is over.
        if (event->type() == QEvent::DeferredDelete) {
            g_heldDeletes.append(receiver);
            return true;
        }
        if (g_inRunDelivery || !isRunEvent(event->type()))
            return false;
        // Not delivered at all: the timer stays registered and comes due
        // again one interval later.
        if (event->type() == QEvent::Timer && isSingleShotTimer(receiver))
            return true;
        const QScopedValueRollback marked(g_inRunDelivery, true);
        g_deliveryReceiver = receiver;
        g_deliveryIsTimer = event->type() == QEvent::Timer;
        // The nested delivery passes this filter (it is marked now), then the
        // receiver's own filters and the receiver itself: the event has been
        // handled whole and must not be delivered a second time.
        QCoreApplication::instance()->notify(receiver, event);
        return true;
    }
};

void deliverHeld(const std::function<void()> &call)
{
    if (MainThread::mustHoldBack())
        MainThread::holdBack(call);
    else
        ErrorGuard::run(call);
}

// Runs the oldest call the waits held back. The end of a wait posts one of
// these for each held call, so that each comes as an event of its own, as it
// would have without the wait, and before anything posted later. The held
// calls stay where they are while a wait is out: a request waits several
// times in a row (connection, then each piece of the answer), and a timer
// that comes due in each of them is still held once, in its first place.
void deliverNextHeld()
{
    // The end of that wait posts them again.
    if (g_waits.load(std::memory_order_relaxed) > 0 || g_held.isEmpty())
        return;
    const HeldCall entry = g_held.takeFirst();
    if (entry.receiver)
        ErrorGuard::run(entry.call);
}

// Marks one wait; the outermost installs the filter and, when it is over,
// hands the held calls back to the event loop.
class WaitScope {
public:
    WaitScope()
    {
        if (g_waits++ == 0)
            QCoreApplication::instance()->installEventFilter(&m_filter);
    }
    ~WaitScope()
    {
        if (--g_waits != 0)
            return;
        QCoreApplication::instance()->removeEventFilter(&m_filter);
        // Delivered from the event loop, not here: the code that waited goes
        // on first, and may wait again before the loop is reached.
        for (qsizetype i = 0; i < g_held.size(); ++i)
            QMetaObject::invokeMethod(QCoreApplication::instance(), &deliverNextHeld, Qt::QueuedConnection);
        for (const QPointer<QObject> &object : std::exchange(g_heldDeletes, {})) {
            if (object)
                object->deleteLater();
        }
    }

private:
    WaitFilter m_filter;
};

} // namespace

namespace MainThread {

bool isCurrent()
{
    return QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void post(std::function<void()> work)
{
    if (isCurrent()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [work = std::move(work)] { deliverHeld(work); }, Qt::QueuedConnection);
}

void endWithMessage(const QString &text)
{
    Termination::markEnding();
    if (isCurrent()) {
        Dialogs::message(text);
        Termination::endProgram(0);
    }
    post([text] {
        Dialogs::message(text);
        Termination::endProgram(0);
    });
    throw WorkerStopped{};
}

bool waitUntil(const std::function<bool()> &finished, QDeadlineTimer deadline)
{
    if (finished())
        return true;
    if (!isCurrent())
        throw UnexpectedError(QStringLiteral("A wait for the windows outside the main thread"));
    const WaitScope scope;
    // Wakes the wait when nothing else does, for a condition that another
    // thread changes and for the deadline.
    QTimer tick;
    tick.start(kWaitTickMs);
    const bool endedBefore = Termination::recordedEnd().has_value();
    while (!finished()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!endedBefore) {
            if (const auto ended = Termination::recordedEnd()) {
                // What the run would have done next never happens.
                g_held.clear();
                throw Termination::ProgramEnded{*ended};
            }
        }
    }
    return true;
}

bool mustHoldBack()
{
    return g_waits.load(std::memory_order_relaxed) > 0 && isCurrent() && g_inRunDelivery;
}

void holdBack(std::function<void()> call)
{
    if (g_deliveryIsTimer) {
        for (const HeldCall &entry : std::as_const(g_held)) {
            if (entry.fromTimer && entry.receiver == g_deliveryReceiver)
                return;
        }
    }
    g_held.append({g_deliveryReceiver, g_deliveryIsTimer, std::move(call)});
}

} // namespace MainThread
