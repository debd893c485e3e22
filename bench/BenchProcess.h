#pragma once

// Processes of the download benchmark: the reference tools it times and the
// servers and X server that run beside it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

struct Measured {
    double wallMs = 0;
    double cpuMs = 0;
    // A launcher's whole update, from the download phase to the run's end,
    // the CPU it took and the time spent in syncs meanwhile.
    double updateMs = 0;
    double updateCpuMs = 0;
    double syncMs = 0;
};

// CPU time of this process so far.
double selfCpuMs();
// Its peak resident memory so far.
long peakMiB();
// CPU time another process has used so far, from /proc; -1 when unknown.
double processCpuMs(pid_t pid);

// Runs a tool to its end, with its wall-clock and CPU time; a tool that
// fails ends the benchmark.
Measured runTool(const QStringList &arguments);

// A process that runs for the whole benchmark and goes with it, also when the
// benchmark is killed. Ended (SIGTERM) and waited for on destruction.
class Background {
public:
    // `readyLine`: the process prints one line once ready (a port, a display
    // number), which line() then gives.
    Background(const QStringList &arguments, const char *what, bool readyLine = true);
    ~Background();
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    pid_t pid() const { return m_pid; }
    bool running() const;
    // The line it printed, empty when it did not start.
    QString line() const { return m_pid == 0 ? QString() : QString::fromLatin1(m_line); }

private:
    pid_t m_pid = 0;
    QByteArray m_line;
};
