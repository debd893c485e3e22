#include "platform/run/Termination.h"

#include "platform/fs/RunLock.h"

#include <QCoreApplication>
#include <QMap>
#include <QMutex>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic_bool g_testMode{false};
std::atomic_int g_recorded{-1};
std::atomic_bool g_hasRecorded{false};
std::atomic_bool g_ending{false};

QMutex g_stopsMutex;
QMap<int, Termination::SafeStop> g_stops;
int g_nextStop = 0;

void stopRegisteredWork()
{
    QList<Termination::SafeStop> stops;
    {
        QMutexLocker lock(&g_stopsMutex);
        stops = g_stops.values();
    }
    for (const Termination::SafeStop &stop : std::as_const(stops))
        stop();
}
} // namespace

namespace Termination {

void endProgram(int status)
{
    stopRegisteredWork();
    // Only now that nothing of the run is left half-done may another launcher
    // start on the install.
    RunLock::release();
    if (g_testMode)
        throw ProgramEnded{status};
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit rather than exit(): static destructors must not run under a worker
    // thread that may still be using them, and no event loop has to unwind.
    std::_Exit(status);
}

int addSafeStop(SafeStop stop)
{
    QMutexLocker lock(&g_stopsMutex);
    g_stops.insert(++g_nextStop, std::move(stop));
    return g_nextStop;
}

void removeSafeStop(int id)
{
    QMutexLocker lock(&g_stopsMutex);
    g_stops.remove(id);
}

void markEnding()
{
    g_ending = true;
}

bool isEnding()
{
    return g_ending;
}

void setTestMode(bool on)
{
    g_testMode = on;
}

bool testMode()
{
    return g_testMode;
}

void recordEnd(int status)
{
    g_recorded = status;
    g_hasRecorded = true;
}

std::optional<int> recordedEnd()
{
    if (!g_hasRecorded)
        return std::nullopt;
    return g_recorded.load();
}

void clearRecordedEnd()
{
    g_hasRecorded = false;
    g_ending = false;
}

} // namespace Termination
