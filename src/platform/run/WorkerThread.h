#pragma once

#include <QThread>

#include <atomic>

// Base of the launcher's worker threads. Its run always goes through the error
// guard, and a run that does not end normally (an unexpected error, a message
// handed to the main thread, or a stop) is recorded as failed before the
// thread ends. Whoever polls the worker takes its results over only once it
// has ended without failure, and so never carries on with half a result.
class WorkerThread : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

    bool failed() const { return m_failed.load(); }
    // The run has ended normally: its results are final and may be taken.
    bool succeeded() const { return isFinished() && !failed(); }

    // Asked from another thread: the run ends at its next stop point, and
    // counts as failed. Returns once the worker has ended, so that the program
    // may end right after; asked from the worker itself, it only asks. On the
    // main thread the windows keep painting meanwhile. The wait has no limit
    // of its own: a step is never cut (a swap half done would leave the
    // install without its item), and every tool a step runs has its own.
    void stop();

protected:
    // The work itself, on the worker's thread.
    virtual void Event_Run() = 0;
    // What the work is, for the debug log: "install", "check".
    virtual QString workName() const = 0;

    // A stop point: ends the run (WorkerStopped) once a stop was asked. The
    // work calls it only where everything it has done so far is whole.
    void throwIfStopped() const;

private:
    void run() final;

    std::atomic_bool m_failed{false};
};
