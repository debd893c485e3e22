#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <functional>

// Work that belongs to the main thread: the user interface and the end of the
// program. Workers reach it only through here.
namespace MainThread {

bool isCurrent();

// Runs `work` at once on the main thread; from any other thread it is queued
// to the main thread's event loop.
void post(std::function<void()> work);

// Shows `text` in a modal message box and ends the program with status 0:
// the one way a run ends with a message. Nothing of the run moves on while the
// box is up. A worker hands the message to the main thread and stops where it is.
[[noreturn]] void endWithMessage(const QString &text);

// The run waits synchronously on the main thread (a request, a tool, a worker
// that stops) until `finished` holds or `deadline` passes; true when it holds.
// The windows keep painting meanwhile and still answer the user, so that Quit,
// or closing the last window, ends the run at once through the one ending
// path. Nothing else of the run moves: a timer, deferred call, queued signal
// or socket event that reaches a guarded entry is held back (see holdBack)
// and delivered once the event loop is reached again, in the order it came;
// several waits in a row (one request) hold them as one wait does. A
// repeating timer's call is held once however often it comes due, and a
// single-shot timer that comes due fires one interval later. Once the run has ended meanwhile
// (test mode), the end is raised here, so that nothing after the wait runs.
// `finished` is asked after every event and at least every kWaitTickMs, which
// is how often a condition that another thread changes is noticed.
// Only for the main thread: other threads block on what they wait for.
bool waitUntil(const std::function<bool()> &finished, QDeadlineTimer deadline = QDeadlineTimer::Forever);
inline constexpr int kWaitTickMs = 20;

// Asked by the guarded entries of the run (ErrorGuard::slot, post): true when
// a wait is out and the entry was reached from a timer, a deferred call, a
// queued signal or a socket, so that it must not run before the wait is over.
bool mustHoldBack();
// Keeps `call` for after the wait; a timer whose call is held already is not
// kept again.
void holdBack(std::function<void()> call);

} // namespace MainThread
