#include "platform/WorkerThread.h"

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
