#pragma once

#include "platform/run/MainThread.h"

#include <QString>
#include <QStringList>

#include <concepts>
#include <functional>
#include <stdexcept>

// An error that nothing in the launcher handles. It carries the call stack of
// the place where it was raised, which is what the user is asked to report.
class UnexpectedError : public std::runtime_error {
public:
    explicit UnexpectedError(const QString &what);

    const QStringList &frames() const { return m_frames; }

    // The calling thread's stack, innermost frame first, without the frames of
    // this function and the `skip` frames above it.
    static QStringList captureStack(int skip = 0);

private:
    QStringList m_frames;
};

// Raised by a worker that has handed its message over to the main thread and
// must do nothing further.
struct WorkerStopped {};

// Entries from the event loop into launcher code run through here, so that no
// exception ever unwinds through Qt's frames.
namespace ErrorGuard {

using Handler = std::function<void(const QStringList &frames)>;

// The application's handler; it runs on the main thread only.
void setHandler(Handler handler);

// Classifies the exception being handled and routes it: an end of the program
// is recorded (test mode), a stopped worker is quiet, anything else reaches the
// handler, handed over to the main thread when raised on a worker.
void handleCurrentException() noexcept;

// Shows the frames through the handler, from any thread.
void report(const QStringList &frames);

template <typename F>
void run(F &&body) noexcept
{
    try {
        body();
    } catch (...) {
        handleCurrentException();
    }
}

bool runIsEnding();

// Wraps a callable for connect() and QTimer::singleShot(). Once the run is
// ending with a message, the callable is not run: timers, polls and deferred
// calls take no further step while the box is up. While the main thread waits
// synchronously, a call that a timer, deferred call or queued signal brings
// is kept, with copies of its arguments, until the wait is over.
template <typename F>
auto slot(F body)
{
    // Constrained so that Qt's argument counting sees how many of a signal's
    // arguments the body takes.
    return [body = std::move(body)]<typename... Args>(Args &&...args) mutable
               requires std::invocable<F &, Args...>
    {
        if (runIsEnding())
            return;
        if (MainThread::mustHoldBack()) {
            MainThread::holdBack([body, ... held = std::decay_t<Args>(args)]() mutable {
                if (!runIsEnding())
                    body(held...);
            });
            return;
        }
        run([&] { body(std::forward<Args>(args)...); });
    };
}

} // namespace ErrorGuard
