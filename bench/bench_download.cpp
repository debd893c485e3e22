// The update window's download phase over loopback, next to curl and md5sum
// on the same files from the same server in the same run:
//   - one big file (1 GiB): curl -o, md5sum, and curl -o /dev/null, which
//     shows what the server itself can deliver;
//   - 2,000 files of 4 KiB: one curl process fetching every address, over
//     one connection and, as the launcher does, over one HTTP/1.0
//     connection per file; and the 1 ms deferrals between files alone;
//   - 256 MiB paced by the server to about 40 MB/s: CPU time of the launcher
//     against curl's plus md5sum's;
//   - the peak memory while a 2 GiB file arrives.
// Each of the launcher's runs is a whole update, its download phase followed
// by the install phase and the commit; for the big file and the small files
// the output also gives the whole update's time and what its syncs took of
// it.
// The server is bench_server (sendfile, 127.0.0.1 only). The window is shown
// on a private Xvfb when there is one, offscreen otherwise; the output says
// which. Prints the figures and their ratios and judges nothing.
//
// Usage: [KOLVI_BENCH_OFFSCREEN=1] bench_download [big MiB, 1024] [huge MiB, 2048] [small files, 2000]
//                       [paced MiB, 256] [repeats, 3]

#include "core/App.h"
#include "core/AppConfig.h"
#include "core/AppUtils.h"
#include "core/FileList.h"
#include "platform/run/Dialogs.h"
#include "platform/fs/Durability.h"
#include "platform/formats/Md5.h"
#include "platform/run/Termination.h"
#include "platform/run/UnexpectedError.h"
#include "updater/MoveFilesWorker.h"
#include "updater/UpdaterWindow.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QWindow>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <algorithm>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

QTextStream out(stdout);
constexpr qint64 kMiB = 1024 * 1024;

double cpuMs(const rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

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
    return usage.ru_maxrss / 1024;
}

// CPU time another process has used so far, from /proc; -1 when unknown.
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

std::vector<QByteArray> toBytes(const QStringList &arguments)
{
    std::vector<QByteArray> bytes;
    for (const QString &argument : arguments)
        bytes.push_back(argument.toLocal8Bit());
    return bytes;
}

// Starts `arguments`; its standard output goes to `outputFd` (or /dev/null
// when -1). Returns the process id, 0 on failure.
pid_t spawn(const QStringList &arguments, int outputFd = -1)
{
    const std::vector<QByteArray> bytes = toBytes(arguments);
    std::vector<char *> argv;
    for (const QByteArray &argument : bytes)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        // A process that outlives us must not hold our output open.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

struct Measured {
    double wallMs = 0;
    double cpuMs = 0;
    // A launcher's whole update, from the download phase to the run's end,
    // and the time spent in syncs meanwhile.
    double updateMs = 0;
    double syncMs = 0;
};

// Runs a tool to its end, with its wall-clock and CPU time.
Measured runTool(const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = spawn(arguments);
    if (pid == 0)
        qFatal("cannot start %s", qPrintable(arguments.first()));
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("%s failed", qPrintable(arguments.join(QLatin1Char(' '))));
    return {double(timer.nsecsElapsed()) / 1e6, cpuMs(usage)};
}

// A process that runs for the whole benchmark and prints one line once ready
// (a port, a display number).
class Background {
public:
    Background(const QStringList &arguments, const char *what)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            qFatal("pipe");
        m_pid = spawn(arguments, fds[1]);
        close(fds[1]);
        if (m_pid == 0) {
            close(fds[0]);
            return;
        }
        const QDeadlineTimer deadline(15000);
        char c = 0;
        while (!deadline.hasExpired()) {
            pollfd readable{fds[0], POLLIN, 0};
            if (poll(&readable, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0
                || read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            m_line += c;
        }
        close(fds[0]);
        if (c != '\n')
            qWarning("%s did not report ready", what);
    }
    ~Background()
    {
        if (m_pid == 0)
            return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }
    // The line it printed, empty when it did not start.
    QString line() const { return m_pid == 0 ? QString() : QString::fromLatin1(m_line); }

private:
    pid_t m_pid = 0;
    QByteArray m_line;
};

// Writes `size` bytes of a repeated random block and returns their digest.
QString writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    static const QByteArray block = [] {
        QByteArray bytes(1 << 20, Qt::Uninitialized);
        QRandomGenerator generator(42);
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        return bytes;
    }();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    Md5 digest;
    for (qint64 written = 0; written < size;) {
        const QByteArrayView part(block.constData(), qMin<qint64>(block.size(), size - written));
        file.write(part.data(), part.size());
        digest.addData(part);
        written += part.size();
    }
    return QString::fromLatin1(digest.hexResult());
}

Measured curl(const QStringList &arguments)
{
    return runTool(QStringList{QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-f")} + arguments);
}

Measured md5sum(const QStringList &files)
{
    return runTool(QStringList{QStringLiteral("md5sum")} + files);
}

// An install folder whose start.xml names the server as file host.
class Install {
public:
    explicit Install(const QString &wwwhost)
    {
        const QString executableDir = m_dir.filePath(QStringLiteral("KolviStart.app/Contents/MacOS"));
        QDir().mkpath(executableDir);
        QDir().mkpath(m_dir.filePath(QStringLiteral("Kolvi.app/Contents/MacOS")));
        QFile start(m_dir.filePath(QStringLiteral("start.xml")));
        start.open(QIODevice::WriteOnly);
        start.write(QStringLiteral("<start><env><target>mac</target><exec>Kolvi</exec></env><net><wwwhost>%1</wwwhost>"
                                   "<urlserver>/request.php</urlserver></net></start>")
                        .arg(wwwhost)
                        .toUtf8());
        start.close();
        AppUtils::setExecutableDirForTesting(executableDir);
        auto config = std::make_unique<AppConfig>();
        config->loadConfig();
        App::instance().setConfiguration(std::move(config));
    }
    ~Install() { AppUtils::setExecutableDirForTesting(QString()); }
    QString updates() const { return m_dir.filePath(QStringLiteral("_updates")); }
    // Where the install phase puts a download of the updates folder.
    QString installed(const QString &relative) const { return m_dir.filePath(relative); }

    // The list the check phase would have fetched, naming every download
    // with its digest: the install phase installs what it lists, and the
    // commit records it.
    void list(const FileList::DownloadList &entries) const
    {
        QDir().mkpath(updates());
        QFile list(updates() + QStringLiteral("/remote.xml"));
        if (!list.open(QIODevice::WriteOnly))
            qFatal("cannot write the list");
        QTextStream xml(&list);
        xml << "<?xml version=\"1.0\"?><update><build>B2</build><files>";
        for (const FileList::DownloadEntry &entry : entries)
            xml << "<file><name>" << entry.remoteFileName << "</name><hash>" << entry.remoteFileHash
                << "</hash><size>" << entry.remoteFileSize << "</size></file>";
        xml << "</files></update>";
    }

private:
    QTemporaryDir m_dir;
};

// The update window as the download phase finds it, shown, but without the
// run that opening it starts: the phase alone is measured.
class ShownUpdaterWindow : public UpdaterWindow {
protected:
    void Event_Open() override {}
};

// A whole update of `install` fetching `entries`, with the window shown:
// the download phase's wall-clock and CPU time, from DownloadFiles to the
// hand-over to the install phase, and the whole update's time, to the run's
// end after the install phase and the commit, with the syncs' share of it.
Measured update(const Install &install, FileList::DownloadList entries)
{
    install.list(entries);
    // The check maps each name once; these names hold no platform level.
    for (FileList::DownloadEntry &entry : entries)
        entry.localPath = entry.remoteFileName;
    QPointer<UpdaterWindow> window = new ShownUpdaterWindow();
    window->Bootstrap();
    quint64 estimatedSize = 0;
    for (const FileList::DownloadEntry &entry : entries)
        estimatedSize += quint64(entry.remoteFileSize);
    window->setDownloads(entries, estimatedSize);
    window->show();
    const QDeadlineTimer exposed(10000);
    while (!(window->windowHandle() && window->windowHandle()->isExposed()) && !exposed.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!window->windowHandle()->isExposed())
        qFatal("the update window was never shown");

    QEventLoop loop;
    QElapsedTimer timer;
    Measured measured{-1, 0};
    double cpuAtStart = 0;
    // Held on the worker's thread until the hand-over is recorded: nothing is
    // installed meanwhile.
    QObject::connect(
        window->MoveFilesWorkerImpl(), &QThread::started, &loop,
        [&] {
            measured.wallMs = double(timer.nsecsElapsed()) / 1e6;
            measured.cpuMs = selfCpuMs() - cpuAtStart;
            CALLGRIND_TOGGLE_COLLECT;
            loop.quit();
        },
        Qt::BlockingQueuedConnection);
    Termination::clearRecordedEnd();
    const qint64 syncsAtStart = Durability::nanosecondsSpent();
    cpuAtStart = selfCpuMs();
    // Under valgrind --tool=callgrind --collect-atstart=no only the phase is
    // profiled.
    CALLGRIND_TOGGLE_COLLECT;
    timer.start();
    ErrorGuard::run([&] { window->DownloadFiles(); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (Termination::recordedEnd())
            loop.quit();
    });
    poll.start(100);
    loop.exec();
    if (measured.wallMs < 0)
        qFatal("the download phase ended without reaching the install phase");
    const qint64 skipped = window->skippedDownloads();
    // The install, released above, and the commit run to the run's end,
    // looked for often so that the end is timed closely.
    poll.setTimerType(Qt::PreciseTimer);
    poll.start(1);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    giveUp.start(600000);
    if (!Termination::recordedEnd())
        loop.exec();
    measured.updateMs = double(timer.nsecsElapsed()) / 1e6;
    measured.syncMs = double(Durability::nanosecondsSpent() - syncsAtStart) / 1e6;
    if (Termination::recordedEnd() != std::optional<int>(0))
        qFatal("the update did not end with status 0");
    // Closed by the commit; its deletion may still wait in the event queue.
    delete window;
    if (skipped != 0)
        qFatal("%lld downloads were skipped", skipped);
    return measured;
}

// What `count` deferred calls of 1 ms, one started from the other, take on
// this machine's event loop: the floor of the phase's deferrals between files.
double chainedDeferralsMs(int count)
{
    QEventLoop loop;
    int left = count;
    std::function<void()> next = [&] {
        if (--left <= 0)
            loop.quit();
        else
            QTimer::singleShot(UpdaterWindow::kNextRequestDelayMs, &loop, next);
    };
    QElapsedTimer timer;
    timer.start();
    QTimer::singleShot(UpdaterWindow::kNextRequestDelayMs, &loop, next);
    loop.exec();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The median of `repeats` runs of `run`, by wall-clock time.
template<typename Run>
Measured median(int repeats, Run run)
{
    std::vector<Measured> runs;
    for (int i = 0; i < repeats; ++i) {
        // What an earlier run wrote is on the disk before this one starts:
        // its writeback would otherwise be charged to whoever runs next.
        ::sync();
        runs.push_back(run());
    }
    std::sort(runs.begin(), runs.end(), [](const Measured &a, const Measured &b) { return a.wallMs < b.wallMs; });
    return runs[runs.size() / 2];
}

QString ms(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" ms");
}

QString ratio(double value)
{
    return QString::number(value, 'f', 2) + QLatin1Char('x');
}

void row(const QString &what, const QString &figure)
{
    out << "  " << qSetFieldWidth(44) << Qt::left << what << qSetFieldWidth(0) << figure << "\n";
    out.flush();
}

QString percent(double part, double whole)
{
    return QString::number(100 * part / whole, 'f', 1) + QLatin1Char('%');
}

// The whole update's time and what its syncs took of it.
void syncRows(const Measured &measured, const char *goal)
{
    row(QStringLiteral("launcher whole update"), ms(measured.updateMs));
    row(QStringLiteral("syncs in it"), ms(measured.syncMs));
    row(QStringLiteral("syncs / whole update (goal: %1)").arg(QLatin1String(goal)),
        percent(measured.syncMs, measured.updateMs));
}

} // namespace

int main(int argc, char *argv[])
{
    // The window goes to a private X server where there is one.
    // KOLVI_BENCH_OFFSCREEN=1 draws offscreen even so, to tell the window's
    // cost from the rest.
    std::unique_ptr<Background> xserver;
    QString display;
    if (qEnvironmentVariableIntValue("KOLVI_BENCH_OFFSCREEN") == 0)
        xserver = std::make_unique<Background>(
        QStringList{QStringLiteral("Xvfb"), QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1280x800x24")},
        "Xvfb");
    if (xserver && !xserver->line().isEmpty()) {
        display = QLatin1Char(':') + xserver->line();
        qputenv("DISPLAY", display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        xserver.reset();
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Nothing of the run may reach the real `open` or `ping`: the fake tools
    // come first, and an end of the program is only recorded.
    qputenv("PATH", QByteArray(KOLVI_FAKES_DIR) + ':' + qgetenv("PATH"));
    Termination::setTestMode(true);
    App app(argc, argv);
    // A message box would wait for a user: its text goes to the output.
    Dialogs::setTestHook(Dialogs::TestHook{[](const QString &text) { qWarning("message: %s", qPrintable(text)); },
                                           [](const Dialogs::Question &) { return Dialogs::Choice::Cancel; }});
    const QStringList args = app.arguments();
    const qint64 bigMiB = args.size() > 1 ? args[1].toLongLong() : 1024;
    const qint64 hugeMiB = args.size() > 2 ? args[2].toLongLong() : 2048;
    const int smallCount = args.size() > 3 ? args[3].toInt() : 2000;
    const qint64 pacedMiB = args.size() > 4 ? args[4].toLongLong() : 256;
    const int repeats = std::max(1, args.size() > 5 ? args[5].toInt() : 3);
    constexpr qint64 kPacedRate = 40 * 1000 * 1000;

    QTemporaryDir served;
    QTemporaryDir curlTarget;
    const QString serverProgram = QStringLiteral(KOLVI_BENCH_SERVER);
    Background server({serverProgram, served.path()}, "bench_server");
    Background pacedServer({serverProgram, served.path(), QString::number(kPacedRate)}, "bench_server");
    if (server.line().isEmpty() || pacedServer.line().isEmpty())
        qFatal("bench_server did not start");
    const QString address = QStringLiteral("http://127.0.0.1:") + server.line();
    const QString pacedAddress = QStringLiteral("http://127.0.0.1:") + pacedServer.line();
    Install install(address);

    out << "server: bench_server (sendfile) on " << address << ", paced to " << kPacedRate / 1000000
        << " MB/s on " << pacedAddress << "\n";
    out << "window: " << (xserver ? QStringLiteral("shown on Xvfb ") + display : QStringLiteral("offscreen (no Xvfb)"))
        << "\n";
    out << "median of " << repeats << " runs where repeated\n";
    out << "peak RSS at start: " << peakMiB() << " MiB\n";
    out.flush();

    // Peak memory while a huge file arrives.
    if (hugeMiB > 0) {
        const QString digest = writeFile(served.filePath(QStringLiteral("huge.bin")), hugeMiB * kMiB);
        const Measured phase
            = update(install, {{QStringLiteral("huge.bin"), hugeMiB * kMiB, QString(), digest}});
        out << hugeMiB << " MiB, one file\n";
        row(QStringLiteral("launcher download phase"), ms(phase.wallMs));
        row(QStringLiteral("peak RSS"), QString::number(peakMiB()) + QStringLiteral(" MiB"));
        QFile::remove(install.installed(QStringLiteral("huge.bin")));
        QFile::remove(served.filePath(QStringLiteral("huge.bin")));
    }

    // One big file.
    if (bigMiB > 0) {
        const QString file = served.filePath(QStringLiteral("big.bin"));
        const QString digest = writeFile(file, bigMiB * kMiB);
        const QString url = address + QStringLiteral("/big.bin");
        const QString curlFile = curlTarget.filePath(QStringLiteral("big.bin"));
        // Warms the page cache for everyone.
        curl({url, QStringLiteral("-o"), QStringLiteral("/dev/null")});
        const Measured server = median(repeats, [&] { return curl({url, QStringLiteral("-o"), QStringLiteral("/dev/null")}); });
        const Measured theirs = median(repeats, [&] {
            const Measured measured = curl({url, QStringLiteral("-o"), curlFile});
            QFile::remove(curlFile);
            return measured;
        });
        const Measured digesting = median(repeats, [&] { return md5sum({file}); });
        const Measured ours = median(repeats, [&] {
            const Measured measured = update(install, {{QStringLiteral("big.bin"), bigMiB * kMiB, QString(), digest}});
            QFile::remove(install.installed(QStringLiteral("big.bin")));
            return measured;
        });
        const double floor = std::max(theirs.wallMs, digesting.wallMs);
        out << bigMiB << " MiB, one file\n";
        row(QStringLiteral("curl -o /dev/null (what the server gives)"), ms(server.wallMs));
        row(QStringLiteral("curl -o file"), ms(theirs.wallMs));
        row(QStringLiteral("md5sum"), ms(digesting.wallMs));
        row(QStringLiteral("launcher download phase"), ms(ours.wallMs));
        row(QStringLiteral("server / curl -o file"), ratio(server.wallMs / theirs.wallMs));
        row(QStringLiteral("md5sum / curl -o file"), ratio(digesting.wallMs / theirs.wallMs));
        row(QStringLiteral("launcher / curl -o file"), ratio(ours.wallMs / theirs.wallMs));
        row(QStringLiteral("launcher / max(curl, md5sum)"), ratio(ours.wallMs / floor));
        syncRows(ours, "under 15%");
        QFile::remove(file);
    }

    // Many small files, one after the other.
    if (smallCount > 0) {
        FileList::DownloadList entries;
        QFile config(curlTarget.filePath(QStringLiteral("small.curl")));
        QFile nullConfig(curlTarget.filePath(QStringLiteral("small-null.curl")));
        config.open(QIODevice::WriteOnly);
        nullConfig.open(QIODevice::WriteOnly);
        QTextStream lines(&config);
        QTextStream nullLines(&nullConfig);
        QStringList servedFiles;
        QDir().mkpath(curlTarget.filePath(QStringLiteral("small")));
        for (int i = 0; i < smallCount; ++i) {
            const QString name = QStringLiteral("small/f%1.bin").arg(i, 4, 10, QLatin1Char('0'));
            servedFiles.append(served.filePath(name));
            entries.append({name, 4096, QString(), writeFile(servedFiles.last(), 4096)});
            lines << "url = \"" << address << '/' << name << "\"\noutput = \"" << curlTarget.filePath(name) << "\"\n";
            nullLines << "url = \"" << address << '/' << name << "\"\noutput = \"/dev/null\"\n";
        }
        lines.flush();
        nullLines.flush();
        config.close();
        nullConfig.close();
        curl({QStringLiteral("--config"), nullConfig.fileName()});
        const Measured server = median(repeats, [&] { return curl({QStringLiteral("--config"), nullConfig.fileName()}); });
        const Measured theirs = median(repeats, [&] { return curl({QStringLiteral("--config"), config.fileName()}); });
        // As the launcher asks: HTTP/1.0, a connection of its own for every file.
        const Measured theirsPerConnection = median(repeats, [&] {
            return curl({QStringLiteral("--http1.0"), QStringLiteral("--config"), config.fileName()});
        });
        const Measured digesting = median(repeats, [&] { return md5sum(servedFiles); });
        const Measured ours = median(repeats, [&] { return update(install, entries); });
        const double deferrals = double(smallCount) * UpdaterWindow::kNextRequestDelayMs;
        const double measuredDeferrals = chainedDeferralsMs(smallCount);
        out << smallCount << " files of 4 KiB\n";
        row(QStringLiteral("curl, one process, to /dev/null (server)"), ms(server.wallMs));
        row(QStringLiteral("curl, one process, to files"), ms(theirs.wallMs));
        row(QStringLiteral("curl, one process, HTTP/1.0, to files"), ms(theirsPerConnection.wallMs));
        row(QStringLiteral("md5sum of them all"), ms(digesting.wallMs));
        row(QStringLiteral("launcher download phase"), ms(ours.wallMs));
        row(QStringLiteral("launcher per file: wall, CPU"),
            ms(ours.wallMs / smallCount) + QStringLiteral(", ") + ms(ours.cpuMs / smallCount));
        row(QStringLiteral("launcher / curl"), ratio(ours.wallMs / theirs.wallMs));
        row(QStringLiteral("(launcher - %1 x 1 ms) / curl").arg(smallCount), ratio((ours.wallMs - deferrals) / theirs.wallMs));
        row(QStringLiteral("%1 chained 1 ms deferrals alone").arg(smallCount), ms(measuredDeferrals));
        row(QStringLiteral("(launcher - those) / curl"), ratio((ours.wallMs - measuredDeferrals) / theirs.wallMs));
        row(QStringLiteral("(launcher - those) / curl HTTP/1.0"),
            ratio((ours.wallMs - measuredDeferrals) / theirsPerConnection.wallMs));
        syncRows(ours, "under 20%");
    }

    // A realistic rate: what the launcher costs the machine meanwhile.
    if (pacedMiB > 0) {
        const QString file = served.filePath(QStringLiteral("paced.bin"));
        const QString digest = writeFile(file, pacedMiB * kMiB);
        const QString url = pacedAddress + QStringLiteral("/paced.bin");
        const QString curlFile = curlTarget.filePath(QStringLiteral("paced.bin"));
        const Measured theirs = curl({url, QStringLiteral("-o"), curlFile});
        QFile::remove(curlFile);
        const Measured digesting = md5sum({file});
        const double xAtStart = xserver ? processCpuMs(xserver->pid()) : -1;
        FileList::DownloadList entries{{QStringLiteral("paced.bin"), pacedMiB * kMiB, QString(), digest}};
        // The same install, its file host now the paced server.
        Install pacedInstall(pacedAddress);
        const Measured ours = update(pacedInstall, entries);
        const double xCpu = xserver ? processCpuMs(xserver->pid()) - xAtStart : -1;
        out << pacedMiB << " MiB at about " << kPacedRate / 1000000 << " MB/s\n";
        row(QStringLiteral("curl -o file: wall, CPU"), ms(theirs.wallMs) + QStringLiteral(", ") + ms(theirs.cpuMs));
        row(QStringLiteral("md5sum: CPU"), ms(digesting.cpuMs));
        row(QStringLiteral("launcher: wall, CPU"), ms(ours.wallMs) + QStringLiteral(", ") + ms(ours.cpuMs));
        if (xserver)
            row(QStringLiteral("X server CPU meanwhile (not counted)"), ms(xCpu));
        row(QStringLiteral("launcher CPU / (curl + md5sum CPU)"), ratio(ours.cpuMs / (theirs.cpuMs + digesting.cpuMs)));
        QFile::remove(file);
    }
    out << "peak RSS at end: " << peakMiB() << " MiB\n";
    return 0;
}
