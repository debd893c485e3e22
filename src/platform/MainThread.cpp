/*
 * Routes work to the main thread: post runs it in place there or queues it on the application's
 * event loop, wrapped in the error guard. endWithMessage marks the end before anything is shown,
 * and on a worker throws WorkerStopped.
 */
#include "platform/MainThread.h"

#include "platform/Dialogs.h"
#include "platform/Termination.h"
#include "platform/UnexpectedError.h"

#include <QCoreApplication>
#include <QThread>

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
        QCoreApplication::instance(),
        [work = std::move(work)] { ErrorGuard::run(work); },
        Qt::QueuedConnection);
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
    // The worker unwinds from here, so its run does not complete and is recorded as failed.
    throw WorkerStopped{};
}

} // namespace MainThread
