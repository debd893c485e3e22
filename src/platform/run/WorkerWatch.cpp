/*
 * Polls a worker on a repeating timer routed through the error guard, shows progress on each tick,
 * and hands the results over once the worker has succeeded.
 */
#include "platform/run/WorkerWatch.h"

#include "platform/run/UnexpectedError.h"
#include "platform/run/WorkerThread.h"

WorkerWatch::WorkerWatch(const WorkerThread &worker, std::chrono::milliseconds interval, Handlers handlers,
                         QObject *parent)
    : QTimer(parent)
    , m_worker(worker)
    , m_handlers(std::move(handlers))
{
    setInterval(interval);
    connect(this, &QTimer::timeout, this, ErrorGuard::slot([this] { poll(); }));
    start();
}

void WorkerWatch::poll()
{
    // A tick held back by a wait may arrive after the watch has ended.
    if (!isActive())
        return;
    if (m_worker.failed()) {
        stop();
        deleteLater();
        return;
    }
    // Read before showProgress, so the fields shown on a tick that finds the run ended are already
    // final.
    const bool ended = m_worker.succeeded();
    m_handlers.showProgress();
    if (!ended)
        return;
    stop();
    deleteLater();
    m_handlers.handOver();
}
