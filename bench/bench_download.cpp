// The update window's download phase over loopback, next to curl and md5sum
// on the same files from the same server in the same run:
//   - one big file (1 GiB): curl -o, md5sum, and curl -o /dev/null, which
//     shows what the server itself can deliver;
//   - 2,000 files of 4 KiB from bench_server: one curl process fetching every
//     address, over one connection and, as the launcher does, over one
//     HTTP/1.0 connection per file; and the 1 ms deferrals between files alone;
//   - the same 2,000 files from nginx, as a real file host serves them: one
//     curl process with --http1.0 (a connection per file) against the
//     launcher, less its 1 ms deferrals;
//   - the CPU that 256 MiB paced by the server to about 40 MB/s costs: a whole
//     update of it less a whole update of 64 KiB, against curl's plus
//     md5sum's for the same two files;
//   - the peak memory while a 2 GiB file arrives.
// Each of the launcher's runs is a whole update, its download phase followed
// by the install phase and the commit; for the big file and the small files
// the output also gives the whole update's time and what its syncs took of
// it.
// bench_server (sendfile, 127.0.0.1 only) serves all but the nginx case;
// nginx runs with a configuration of its own, also on 127.0.0.1 only
// (bash bench/setup.sh installs it; without it that case is left out). The
// window is shown on a private Xvfb when there is one, offscreen otherwise;
// the output says which. Prints the figures and their ratios and judges
// nothing.
//
// Usage: [KOLVI_BENCH_OFFSCREEN=1] bench_download [big MiB, 1024] [huge MiB, 2048] [small files, 2000]
//                       [paced MiB, 256] [repeats, 3]

#include "BenchProcess.h"
#include "NginxServer.h"

#include "core/App.h"
#include "core/AppConfig.h"
#include "core/AppUtils.h"
#include "core/FileList.h"
#include "platform/run/Dialogs.h"
#include "platform/fs/Durability.h"
#include "platform/formats/Md5.h"
#include "platform/run/PreciseTimer.h"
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

#include <unistd.h>

namespace {

QTextStream out(stdout);

// Under `perf record -D -1 --control fifo:PATH` with KOLVI_BENCH_PERF_CONTROL=
// PATH, as under valgrind --tool=callgrind --collect-atstart=no, only the
// download phases are profiled.
void profilePhase(bool on)
{
    CALLGRIND_TOGGLE_COLLECT;
    static const QByteArray control = qgetenv("KOLVI_BENCH_PERF_CONTROL");
    if (control.isEmpty())
        return;
    QFile fifo(QFile::decodeName(control));
    if (fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fifo.write(on ? "enable\n" : "disable\n");
}
constexpr qint64 kMiB = 1024 * 1024;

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
// hand-over to the install phase, and the whole update's time and CPU, to the
// run's end after the install phase and the commit, with the syncs' share of
// its time.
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
            profilePhase(false);
            loop.quit();
        },
        Qt::BlockingQueuedConnection);
    Termination::clearRecordedEnd();
    const qint64 syncsAtStart = Durability::nanosecondsSpent();
    cpuAtStart = selfCpuMs();
    profilePhase(true);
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
    measured.updateCpuMs = selfCpuMs() - cpuAtStart;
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
// this machine's event loop with the phase's timer: the floor of the phase's
// deferrals between files.
double chainedDeferralsMs(int count)
{
    QEventLoop loop;
    PreciseTimer deferral;
    int left = count;
    QObject::connect(&deferral, &PreciseTimer::timeout, &loop, [&] {
        if (--left <= 0)
            loop.quit();
        else
            deferral.start(std::chrono::milliseconds(UpdaterWindow::kNextRequestDelayMs));
    });
    QElapsedTimer timer;
    timer.start();
    deferral.start(std::chrono::milliseconds(UpdaterWindow::kNextRequestDelayMs));
    loop.exec();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The median of `repeats` runs of `run`, by wall-clock time or by `key`.
template<typename Run>
Measured median(int repeats, Run run, double Measured::*key = &Measured::wallMs)
{
    std::vector<Measured> runs;
    for (int i = 0; i < repeats; ++i) {
        // What an earlier run wrote is on the disk before this one starts:
        // its writeback would otherwise be charged to whoever runs next.
        ::sync();
        runs.push_back(run());
    }
    std::sort(runs.begin(), runs.end(), [key](const Measured &a, const Measured &b) { return a.*key < b.*key; });
    return runs[runs.size() / 2];
}

QString ms(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" ms");
}

// Per file: finer than a whole run.
QString us(double milliseconds)
{
    return QString::number(milliseconds * 1000, 'f', 0) + QStringLiteral(" us");
}

QString ratio(double value)
{
    return QString::number(value, 'f', 2) + QLatin1Char('x');
}

void row(const QString &what, const QString &figure)
{
    out << "  " << qSetFieldWidth(48) << Qt::left << what << qSetFieldWidth(0) << figure << "\n";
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

// Files that the bench serves and that curl fetches, with one curl
// configuration for them: their addresses on one server, each to its own
// file or to /dev/null.
struct SmallFiles {
    SmallFiles(const QString &served, const QString &curlTarget, int count)
        : curlTarget(curlTarget)
    {
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("small/f%1.bin").arg(i, 4, 10, QLatin1Char('0'));
            paths.append(QDir(served).filePath(name));
            entries.append({name, 4096, QString(), writeFile(paths.last(), 4096)});
        }
    }
    // A curl configuration fetching every file from `address`.
    QString curlConfig(const QString &address, bool toFiles) const
    {
        static int configs = 0;
        QFile config(QDir(curlTarget).filePath(QStringLiteral("small-%1.curl").arg(++configs)));
        if (!config.open(QIODevice::WriteOnly))
            qFatal("cannot write a curl configuration");
        QTextStream lines(&config);
        for (const FileList::DownloadEntry &entry : entries)
            lines << "url = \"" << address << '/' << entry.remoteFileName << "\"\noutput = \""
                  << (toFiles ? QDir(curlTarget).filePath(entry.remoteFileName) : QStringLiteral("/dev/null"))
                  << "\"\n";
        return config.fileName();
    }
    // curl writes new files each run, as the launcher does.
    Measured curlToFiles(const QStringList &arguments) const
    {
        const QString folder = QDir(curlTarget).filePath(QStringLiteral("small"));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        ::sync();
        return curl(arguments);
    }

    QString curlTarget;
    QStringList paths;
    FileList::DownloadList entries;
};

// Peak memory while a huge file arrives.
void hugeFile(const QString &served, const QString &address, qint64 mebibytes)
{
    Install install(address);
    const QString digest = writeFile(QDir(served).filePath(QStringLiteral("huge.bin")), mebibytes * kMiB);
    const Measured phase = update(install, {{QStringLiteral("huge.bin"), mebibytes * kMiB, QString(), digest}});
    out << mebibytes << " MiB, one file\n";
    row(QStringLiteral("launcher download phase"), ms(phase.wallMs));
    row(QStringLiteral("peak RSS"), QString::number(peakMiB()) + QStringLiteral(" MiB"));
    QFile::remove(install.installed(QStringLiteral("huge.bin")));
    QFile::remove(QDir(served).filePath(QStringLiteral("huge.bin")));
}

void bigFile(const QString &served, const QString &curlTarget, const QString &address, qint64 mebibytes, int repeats)
{
    Install install(address);
    const QString file = QDir(served).filePath(QStringLiteral("big.bin"));
    const QString digest = writeFile(file, mebibytes * kMiB);
    const QString url = address + QStringLiteral("/big.bin");
    const QString curlFile = QDir(curlTarget).filePath(QStringLiteral("big.bin"));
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
        const Measured measured = update(install, {{QStringLiteral("big.bin"), mebibytes * kMiB, QString(), digest}});
        QFile::remove(install.installed(QStringLiteral("big.bin")));
        return measured;
    });
    const double floor = std::max(theirs.wallMs, digesting.wallMs);
    out << mebibytes << " MiB, one file\n";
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

// Many small files, one after the other, from bench_server.
void smallFiles(const SmallFiles &files, const QString &address, int repeats)
{
    Install install(address);
    const int count = int(files.entries.size());
    const QString toNull = files.curlConfig(address, false);
    const QString toFiles = files.curlConfig(address, true);
    curl({QStringLiteral("--config"), toNull});
    const Measured server = median(repeats, [&] { return curl({QStringLiteral("--config"), toNull}); });
    const Measured theirs = median(repeats, [&] { return files.curlToFiles({QStringLiteral("--config"), toFiles}); });
    // As the launcher asks: HTTP/1.0, a connection of its own for every file.
    const Measured theirsPerConnection = median(repeats, [&] {
        return files.curlToFiles({QStringLiteral("--http1.0"), QStringLiteral("--config"), toFiles});
    });
    const Measured digesting = median(repeats, [&] { return md5sum(files.paths); });
    const Measured ours = median(repeats, [&] { return update(install, files.entries); });
    const double deferrals = double(count) * UpdaterWindow::kNextRequestDelayMs;
    const double measuredDeferrals = chainedDeferralsMs(count);
    out << count << " files of 4 KiB from bench_server\n";
    row(QStringLiteral("curl, one process, to /dev/null (server)"), ms(server.wallMs));
    row(QStringLiteral("curl, one process, to files"), ms(theirs.wallMs));
    row(QStringLiteral("curl, one process, HTTP/1.0, to files"), ms(theirsPerConnection.wallMs));
    row(QStringLiteral("md5sum of them all"), ms(digesting.wallMs));
    row(QStringLiteral("launcher download phase"), ms(ours.wallMs));
    row(QStringLiteral("launcher per file: wall, CPU"),
        us(ours.wallMs / count) + QStringLiteral(", ") + us(ours.cpuMs / count));
    row(QStringLiteral("launcher / curl"), ratio(ours.wallMs / theirs.wallMs));
    row(QStringLiteral("(launcher - %1 x 1 ms) / curl").arg(count), ratio((ours.wallMs - deferrals) / theirs.wallMs));
    row(QStringLiteral("%1 chained 1 ms deferrals alone").arg(count), ms(measuredDeferrals));
    row(QStringLiteral("(launcher - those) / curl"), ratio((ours.wallMs - measuredDeferrals) / theirs.wallMs));
    row(QStringLiteral("(launcher - those) / curl HTTP/1.0"),
        ratio((ours.wallMs - measuredDeferrals) / theirsPerConnection.wallMs));
    syncRows(ours, "under 20%");
}

// The same files from nginx, as a real file host serves them; both sides
// open one HTTP/1.0 connection per file, which nginx closes after the body.
void smallFilesFromNginx(const SmallFiles &files, const QString &served, int repeats)
{
    const NginxServer nginx(served);
    if (nginx.address().isEmpty()) {
        out << "nginx case left out: " << nginx.problem() << "\n";
        return;
    }
    Install install(nginx.address());
    const int count = int(files.entries.size());
    const QString toNull = files.curlConfig(nginx.address(), false);
    const QString toFiles = files.curlConfig(nginx.address(), true);
    const QStringList http10{QStringLiteral("--http1.0"), QStringLiteral("--config")};
    curl(http10 + QStringList{toNull});
    const Measured server = median(repeats, [&] { return curl(http10 + QStringList{toNull}); });
    const Measured theirs = median(repeats, [&] { return files.curlToFiles(http10 + QStringList{toFiles}); });
    const double nginxAtStart = nginx.cpuMs();
    const Measured ours = median(repeats, [&] { return update(install, files.entries); });
    const double nginxCpu = (nginx.cpuMs() - nginxAtStart) / repeats;
    const double deferrals = double(count) * UpdaterWindow::kNextRequestDelayMs;
    const double measuredDeferrals = chainedDeferralsMs(count);
    out << count << " files of 4 KiB from nginx on " << nginx.address() << ", one HTTP/1.0 connection each\n";
    row(QStringLiteral("curl --http1.0 to /dev/null (server)"), ms(server.wallMs));
    row(QStringLiteral("curl --http1.0 to files"), ms(theirs.wallMs));
    row(QStringLiteral("server / curl"), ratio(server.wallMs / theirs.wallMs));
    row(QStringLiteral("launcher download phase"), ms(ours.wallMs));
    row(QStringLiteral("launcher per file: wall, CPU"),
        us(ours.wallMs / count) + QStringLiteral(", ") + us(ours.cpuMs / count));
    row(QStringLiteral("nginx CPU per launcher run (not counted)"), ms(nginxCpu));
    row(QStringLiteral("(launcher - %1 x 1 ms) / curl (goal: 1.3x)").arg(count),
        ratio((ours.wallMs - deferrals) / theirs.wallMs));
    row(QStringLiteral("%1 chained 1 ms deferrals alone").arg(count), ms(measuredDeferrals));
    row(QStringLiteral("(launcher - those) / curl"), ratio((ours.wallMs - measuredDeferrals) / theirs.wallMs));
    syncRows(ours, "under 20%");
}

// What the bytes of a file arriving at a realistic rate cost the machine:
// a whole run of `mebibytes` less the same run of 64 KiB, on both sides, so
// that starting up, the window and the install are left out.
void pacedFile(const QString &served, const QString &curlTarget, const QString &address, qint64 mebibytes,
               qint64 rate, const Background *xserver, int repeats)
{
    Install install(address);
    struct Size {
        QString name;
        qint64 bytes;
        QString digest;
    };
    Size sizes[] = {{QStringLiteral("paced.bin"), mebibytes * kMiB, {}}, {QStringLiteral("paced-small.bin"), 64 * 1024, {}}};
    Measured theirs[2];
    Measured digesting[2];
    Measured ours[2];
    double xCpu = 0;
    for (int i = 0; i < 2; ++i) {
        const QString file = QDir(served).filePath(sizes[i].name);
        sizes[i].digest = writeFile(file, sizes[i].bytes);
        const QString curlFile = QDir(curlTarget).filePath(sizes[i].name);
        theirs[i] = median(
            repeats,
            [&] {
                const Measured measured = curl({address + QLatin1Char('/') + sizes[i].name, QStringLiteral("-o"), curlFile});
                QFile::remove(curlFile);
                return measured;
            },
            &Measured::cpuMs);
        digesting[i] = median(repeats, [&] { return md5sum({file}); }, &Measured::cpuMs);
        const double xAtStart = xserver ? processCpuMs(xserver->pid()) : -1;
        ours[i] = median(
            repeats,
            [&] {
                const Measured measured
                    = update(install, {{sizes[i].name, sizes[i].bytes, QString(), sizes[i].digest}});
                QFile::remove(install.installed(sizes[i].name));
                return measured;
            },
            &Measured::updateCpuMs);
        if (i == 0 && xserver)
            xCpu = (processCpuMs(xserver->pid()) - xAtStart) / repeats;
    }
    const double theirsCpu = theirs[0].cpuMs + digesting[0].cpuMs;
    const double theirsSmallCpu = theirs[1].cpuMs + digesting[1].cpuMs;
    const double oursCpu = ours[0].updateCpuMs - ours[1].updateCpuMs;
    out << mebibytes << " MiB at about " << rate / 1000000 << " MB/s, CPU less that of 64 KiB\n";
    row(QStringLiteral("curl -o file: wall, CPU"), ms(theirs[0].wallMs) + QStringLiteral(", ") + ms(theirs[0].cpuMs));
    row(QStringLiteral("md5sum: CPU"), ms(digesting[0].cpuMs));
    row(QStringLiteral("curl + md5sum of 64 KiB: CPU"), ms(theirsSmallCpu));
    row(QStringLiteral("launcher whole update: wall, CPU"),
        ms(ours[0].updateMs) + QStringLiteral(", ") + ms(ours[0].updateCpuMs));
    row(QStringLiteral("launcher whole update of 64 KiB: CPU"), ms(ours[1].updateCpuMs));
    if (xserver)
        row(QStringLiteral("X server CPU meanwhile (not counted)"), ms(xCpu));
    row(QStringLiteral("launcher CPU / (curl + md5sum)"), ratio(oursCpu / theirsCpu));
    row(QStringLiteral("same, both less 64 KiB (goal: 1.3x)"), ratio(oursCpu / (theirsCpu - theirsSmallCpu)));
    for (const Size &size : sizes)
        QFile::remove(QDir(served).filePath(size.name));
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
            QStringList{QStringLiteral("Xvfb"), QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-noreset"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                        QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24")},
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

    out << "server: bench_server (sendfile) on " << address << ", paced to " << kPacedRate / 1000000
        << " MB/s on " << pacedAddress << "\n";
    out << "window: " << (xserver ? QStringLiteral("shown on Xvfb ") + display : QStringLiteral("offscreen (no Xvfb)"))
        << "\n";
    out << "median of " << repeats << " runs where repeated\n";
    out << "peak RSS at start: " << peakMiB() << " MiB\n";
    out.flush();

    if (hugeMiB > 0)
        hugeFile(served.path(), address, hugeMiB);
    if (bigMiB > 0)
        bigFile(served.path(), curlTarget.path(), address, bigMiB, repeats);
    if (smallCount > 0) {
        const SmallFiles files(served.path(), curlTarget.path(), smallCount);
        smallFiles(files, address, repeats);
        smallFilesFromNginx(files, served.path(), repeats);
    }
    if (pacedMiB > 0)
        pacedFile(served.path(), curlTarget.path(), pacedAddress, pacedMiB, kPacedRate, xserver.get(), repeats);
    out << "peak RSS at end: " << peakMiB() << " MiB\n";
    return 0;
}
