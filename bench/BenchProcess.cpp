/*
 * Measures CPU time and peak memory, runs tools to their end and keeps long-lived helper processes
 * beside the benchmark. runTool spawns a tool with stdout sent to /dev/null, then waits for it
 * with wait4 so that the child's own CPU time comes back with its wall-clock time; any failure
 * ends the program. Background forks a child that gets SIGTERM when its parent dies and, if asked,
 * reads one ready line from its stdout within 15 s. The destructor ends and reaps the child, and
 * running() checks on it without reaping.
 */
#include "BenchProcess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QList>

#include <algorithm>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

double cpuMs(const rusage &usage)
{
    // User and system times are summed per unit; e.g. 1 s user, 0 s system, 250000 + 250000 µs
    // gives 1000 + 500 = 1500 ms.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The pointers are taken only once bytes has stopped growing, and the list ends with nullptr as
// exec and posix_spawn require.
struct Argv {
    explicit Argv(const QStringList &arguments)
    {
        for (const QString &argument : arguments)
            bytes.push_back(argument.toLocal8Bit());
        for (QByteArray &argument : bytes)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
    }
    std::vector<QByteArray> bytes;
    std::vector<char *> pointers;
};

} // namespace

double selfCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuMs(usage);
}

long peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB, so 1536000 KiB gives 1500 MiB, rounded down.
    return usage.ru_maxrss / 1024;
}

double processCpuMs(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) * 1e3 / double(sysconf(_SC_CLK_TCK));
}

Measured runTool(const QStringList &arguments)
{
    const Argv argv(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Started before the spawn, so the wall time includes the tool's start-up.
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv.pointers[0], &actions, nullptr, argv.pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        qFatal("cannot start %s", qPrintable(arguments.first()));
    int status = 0;
    rusage usage{};
    // Exit by a signal or with a non-zero status is fatal just like a failed wait.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("%s failed", qPrintable(arguments.join(QLatin1Char(' '))));
    return {double(timer.nsecsElapsed()) / 1e6, cpuMs(usage)};
}

Background::Background(const QStringList &arguments, const char *what, bool readyLine)
{
    const Argv argv(arguments);
    int fds[2];
    // With close-on-exec, only the descriptor duplicated onto stdout stays open in the executed
    // program.
    if (pipe2(fds, O_CLOEXEC) != 0)
        qFatal("pipe");
    m_pid = fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = open("/dev/null", O_WRONLY);
        dup2(readyLine ? fds[1] : null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv.pointers[0], argv.pointers.data());
        // If exec fails, the parent reads end-of-file and gets no ready line.
        _exit(127);
    }
    // Without this, read would never see end-of-file once the child exits, and the loop would wait
    // until the deadline.
    close(fds[1]);
    if (m_pid < 0) {
        // A pid of 0 tells the destructor, line() and running() that nothing started.
        m_pid = 0;
        close(fds[0]);
        return;
    }
    if (!readyLine) {
        close(fds[0]);
        return;
    }
    // 15 s covers the whole line, not each byte.
    const QDeadlineTimer deadline(15000);
    char c = 0;
    while (!deadline.hasExpired()) {
        pollfd readable{fds[0], POLLIN, 0};
        // At least 1 ms, so a nearly spent deadline never becomes a zero timeout; a timeout,
        // error, end-of-file or newline ends the loop, and single bytes leave the rest unread.
        if (poll(&readable, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0 || read(fds[0], &c, 1) != 1
            || c == '\n')
            break;
        m_line += c;
    }
    close(fds[0]);
    if (c != '\n')
        qWarning("%s did not report ready", what);
}

Background::~Background()
{
    if (m_pid == 0)
        return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}

bool Background::running() const
{
    // Asked without reaping it: the destructor still waits for it.
    siginfo_t info{};
    // WNOHANG returns at once with si_pid still 0 while the child lives, and WNOWAIT leaves an
    // exited child for the destructor's waitpid.
    return m_pid != 0 && waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}
