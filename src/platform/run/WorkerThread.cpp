/*
 * Runs the work inside the error guard, marks the run failed when it does not return normally, and
 * lets stop() ask for an end and wait for it.
 */
#include "platform/run/WorkerThread.h"

#include "platform/run/DebugLog.h"
#include "platform/run/MainThread.h"
#include "platform/run/UnexpectedError.h"

void WorkerThread::run()
{
    bool completed = false;
    ErrorGuard::run([&] {
        Event_Run();
        // Set only once Event_Run returns, so any exception, WorkerStopped included, leaves it
        // false.
        completed = true;
    });
    if (!completed)
        m_failed = true;
}

void WorkerThread::stop()
{
    requestInterruption();
    if (QThread::currentThread() == this || !isRunning())
        return;
    DebugLog::write(QStringLiteral("The %1 stops after the step in progress").arg(workName()));
    if (MainThread::isCurrent())
        MainThread::waitUntil([this] { return isFinished(); });
    else
        wait();
}

void WorkerThread::throwIfStopped() const
{
    if (isInterruptionRequested())
        throw WorkerStopped{};
}
