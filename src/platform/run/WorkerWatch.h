#pragma once

#include <QTimer>

#include <chrono>
#include <functional>

class WorkerThread;

// The main thread's watch over a worker thread: a repeating timer that shows
// the worker's progress fields on every tick. The tick that finds the worker
// ended without failure shows them once more, stops, and hands the results
// over, once. Whether the worker has ended is asked before its fields are
// read, so that the values read after the end are the final ones. A failed
// worker has its own message under way: the watch stops and takes nothing
// over. The watch deletes itself once it has stopped.
class WorkerWatch : public QTimer {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void()> showProgress;
        std::function<void()> handOver;
    };

    // Starts watching `worker`, which must outlive the watch.
    WorkerWatch(const WorkerThread &worker, std::chrono::milliseconds interval, Handlers handlers,
                QObject *parent);

private:
    void poll();

    const WorkerThread &m_worker;
    Handlers m_handlers;
};
