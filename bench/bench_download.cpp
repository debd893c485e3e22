// The update window's download phase over loopback next to curl fetching the
// same files from the same server in the same run: one 1 GiB file, the peak
// memory while a 2 GiB file arrives, and 2,000 files of 4 KiB. The server is
// python3's http.server on 127.0.0.1, serving a temporary folder. Prints the
// figures side by side and judges nothing.
//
// Usage: bench_download [big MiB, default 1024] [huge MiB, default 2048] [small files, default 2000]

#include "core/App.h"
#include "core/AppConfig.h"
#include "core/AppUtils.h"
#include "core/FileList.h"
#include "platform/Dialogs.h"
#include "platform/Md5.h"
#include "platform/Termination.h"
#include "platform/UnexpectedError.h"
#include "updater/MoveFilesWorker.h"
#include "updater/UpdaterWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

namespace {

QTextStream out(stdout);

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes `size` bytes of a repeated random block and returns their digest.
QString writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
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

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// python3 -m http.server on 127.0.0.1, serving `root`.
class PythonServer {
public:
    explicit PythonServer(const QString &root)
        : m_port(freePort())
    {
        // Its request log would cost the terminal more than the server.
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("http.server"),
                                                    QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                                    QStringLiteral("--directory"), root, QString::number(m_port)});
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(200))
                return;
            QThread::msleep(50);
        }
        qFatal("the python server did not start");
    }
    ~PythonServer()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    quint16 m_port;
    QProcess m_process;
};

// Milliseconds that curl takes with `arguments`.
double curlMs(const QStringList &arguments)
{
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-f")} + arguments);
    curl.waitForFinished(-1);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        qFatal("curl failed with %d", curl.exitCode());
    return ms;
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
        App::instance().config = std::move(config);
    }
    ~Install() { AppUtils::setExecutableDirForTesting(QString()); }
    QString updates() const { return m_dir.filePath(QStringLiteral("_updates")); }

private:
    QTemporaryDir m_dir;
};

// Milliseconds from DownloadFiles to the hand-over to the install phase.
double downloadPhaseMs(const FileList::DownloadList &entries)
{
    QPointer<UpdaterWindow> window = new UpdaterWindow();
    window->Bootstrap();
    quint64 estimatedSize = 0;
    for (const FileList::DownloadEntry &entry : entries)
        estimatedSize += quint64(entry.remoteFileSize);
    window->setDownloads(entries, estimatedSize);

    QEventLoop loop;
    QElapsedTimer timer;
    double ms = -1;
    // Held on the worker's thread until the hand-over is recorded: nothing is
    // installed meanwhile.
    QObject::connect(
        window->MoveFilesWorkerImpl(), &QThread::started, &loop,
        [&] {
            ms = double(timer.nsecsElapsed()) / 1e6;
            loop.quit();
        },
        Qt::BlockingQueuedConnection);
    Termination::clearRecordedEnd();
    timer.start();
    ErrorGuard::run([&] { window->DownloadFiles(); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (Termination::recordedEnd())
            loop.quit();
    });
    poll.start(100);
    loop.exec();
    if (ms < 0)
        qFatal("the download phase ended without reaching the install phase");
    const qint64 skipped = window->skippedDownloads();
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (skipped != 0)
        qFatal("%lld downloads were skipped", skipped);
    return ms;
}

void printRow(const QString &what, double oursMs, double curlMs)
{
    out << qSetFieldWidth(34) << Qt::left << what << qSetFieldWidth(0) << "  launcher " << qSetRealNumberPrecision(1)
        << Qt::fixed << oursMs << " ms   curl " << curlMs << " ms   ratio " << qSetRealNumberPrecision(2)
        << oursMs / curlMs << "\n";
    out.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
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
    constexpr qint64 kMiB = 1024 * 1024;

    QTemporaryDir served;
    QTemporaryDir curlTarget;
    PythonServer server(served.path());
    Install install(server.address());
    out << "server: python3 -m http.server --bind 127.0.0.1 (" << server.address() << ")\n";
    out << "peak RSS at start: " << peakKilobytes() / 1024 << " MiB\n";

    // Peak memory while a huge file arrives.
    {
        const QString digest = writeFile(served.filePath(QStringLiteral("huge.bin")), hugeMiB * kMiB);
        const double ms = downloadPhaseMs({{QStringLiteral("huge.bin"), hugeMiB * kMiB, QString(), digest}});
        out << hugeMiB << " MiB download: " << qSetRealNumberPrecision(1) << Qt::fixed << ms
            << " ms, peak RSS " << peakKilobytes() / 1024 << " MiB\n";
        QFile::remove(install.updates() + QStringLiteral("/huge.bin"));
        QFile::remove(served.filePath(QStringLiteral("huge.bin")));
    }

    // One big file.
    {
        const QString digest = writeFile(served.filePath(QStringLiteral("big.bin")), bigMiB * kMiB);
        const QString address = server.address() + QStringLiteral("/big.bin");
        const QString curlFile = curlTarget.filePath(QStringLiteral("big.bin"));
        // Warms the page cache for both.
        curlMs({address, QStringLiteral("-o"), curlFile});
        const double ours = downloadPhaseMs({{QStringLiteral("big.bin"), bigMiB * kMiB, QString(), digest}});
        const double theirs = curlMs({address, QStringLiteral("-o"), curlFile});
        printRow(QStringLiteral("%1 MiB, one file").arg(bigMiB), ours, theirs);
        QFile::remove(curlFile);
        QFile::remove(install.updates() + QStringLiteral("/big.bin"));
        QFile::remove(served.filePath(QStringLiteral("big.bin")));
    }

    // Many small files, one after the other.
    {
        FileList::DownloadList entries;
        QFile config(curlTarget.filePath(QStringLiteral("small.curl")));
        config.open(QIODevice::WriteOnly);
        QTextStream lines(&config);
        QDir().mkpath(curlTarget.filePath(QStringLiteral("small")));
        for (int i = 0; i < smallCount; ++i) {
            const QString name = QStringLiteral("small/f%1.bin").arg(i, 4, 10, QLatin1Char('0'));
            entries.append({name, 4096, QString(), writeFile(served.filePath(name), 4096)});
            lines << "url = \"" << server.address() << '/' << name << "\"\noutput = \"" << curlTarget.filePath(name)
                  << "\"\n";
        }
        lines.flush();
        config.close();
        const double ours = downloadPhaseMs(entries);
        const double theirs = curlMs({QStringLiteral("--config"), config.fileName()});
        printRow(QStringLiteral("%1 files of 4 KiB").arg(smallCount), ours, theirs);
    }
    out << "peak RSS at end: " << peakKilobytes() / 1024 << " MiB\n";
    return 0;
}
