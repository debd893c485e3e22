#pragma once

#include <QThread>

#include <atomic>

// Base of the launcher's worker threads. Its run always goes through the error
// guard, and a run that does not end normally (an unexpected error, or a
// message handed to the main thread) is recorded as failed before the thread
// ends. Whoever polls the worker takes its results over only once it has
// ended without failure, and so never carries on with half a result.
class WorkerThread : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

    bool failed() const { return m_failed.load(); }
    // The run has ended normally: its results are final and may be taken.
    bool succeeded() const { return isFinished() && !failed(); }

protected:
    // The work itself, on the worker's thread.
    virtual void Event_Run() = 0;

private:
    void run() final;

    std::atomic_bool m_failed{false};
};
