/*
 * Runs a worker's Event_Run under the error guard and marks the worker failed when that call does
 * not return normally. stop asks for interruption and then waits up to a limit for the worker to
 * end; the worker sees the request through throwIfStopped.
 */
#include "platform/WorkerThread.h"

#include "platform/DebugLog.h"
#include "platform/MainThread.h"
#include "platform/UnexpectedError.h"

void WorkerThread::run()
{
    bool completed = false;
    ErrorGuard::run([&] {
        Event_Run();
        completed = true;
    });
    if (!completed)
        m_failed = true;
}

void WorkerThread::stop()
{
    requestInterruption();
    // A worker stopping itself, or one not running, returns at once: a thread waiting for itself
    // to end would never stop waiting.
    if (QThread::currentThread() == this || !isRunning())
        return;
    DebugLog::write(QStringLiteral("The %1 stops after the step in progress").arg(workName()));
    const QDeadlineTimer limit(kStopWaitLimit);
    const bool ended = MainThread::isCurrent() ? MainThread::waitUntil([this] { return isFinished(); }, limit)
                                               : wait(limit);
    if (!ended)
        DebugLog::write(QStringLiteral("The %1 did not stop within %2 s").arg(workName()).arg(kStopWaitLimit.count()));
}

void WorkerThread::throwIfStopped() const
{
    if (isInterruptionRequested())
        throw WorkerStopped{};
}
