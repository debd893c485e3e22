// Times the check phase on generated install trees and, in the same run and
// on the same files, one md5sum process: one file of 1 GiB, 2,000 files
// totalling 1 GiB, and lists of growing length whose files are not installed
// (each looked up in local.xml instead). Prints the times and the ratios; it
// judges nothing. Usage: bench_check [folder for the trees, default /tmp].

#include "updater/CheckFilesWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

namespace {

constexpr qint64 kGiB = qint64(1) << 30;
constexpr int kRounds = 3;

QTextStream out(stdout);

QString serverPath(int index)
{
    return QStringLiteral("files/mac/data/f%1.bin").arg(index, 6, 10, QLatin1Char('0'));
}

void writeRandomFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator random{quint32(size)};
    for (qint64 left = size; left > 0; left -= block.size()) {
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        file.write(block.constData(), qMin<qint64>(left, block.size()));
    }
}

// A file list naming `count` files; no listed digest matches, so every
// compared file is listed for download.
void writeList(const QString &path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QTextStream list(&file);
    list << "<list><build>7</build><files>";
    for (int i = 0; i < count; ++i)
        list << "<file><name>" << serverPath(i) << "</name><hash>0123456789abcdef0123456789abcdef</hash><size>"
             << i << "</size></file>";
    list << "</files></list>";
}

struct Tree {
    explicit Tree(const QString &base)
        : dir(base + QStringLiteral("/bench_check-XXXXXX"))
    {
        QDir().mkpath(installed(QString()));
        QDir().mkpath(dir.filePath(QStringLiteral("_updates")));
    }
    QString installed(const QString &relative) const { return dir.filePath(QStringLiteral("install/data/") + relative); }
    CheckFilesWorker::Inputs inputs() const
    {
        return {dir.filePath(QStringLiteral("remote.xml")), dir.filePath(QStringLiteral("local.xml")),
                dir.filePath(QStringLiteral("_updates")), dir.filePath(QStringLiteral("install")),
                QStringLiteral("mac")};
    }
    QTemporaryDir dir;
};

// Milliseconds of one whole check, run on its own thread as the window runs it.
double timeCheck(const Tree &tree, qint64 *listed = nullptr)
{
    CheckFilesWorker worker;
    worker.setInputs(tree.inputs());
    QElapsedTimer timer;
    timer.start();
    worker.start();
    worker.wait();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (worker.failed())
        qFatal("the check failed");
    if (listed)
        *listed = worker.takeDownloadList().size();
    return ms;
}

double timeMd5sum(const QStringList &files)
{
    QProcess md5sum;
    md5sum.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    md5sum.start(QStringLiteral("md5sum"), files);
    if (!md5sum.waitForFinished(-1) || md5sum.exitCode() != 0)
        qFatal("md5sum failed");
    return timer.nsecsElapsed() / 1e6;
}

// Best of a few rounds each, taken in turns, after one round of each that
// brings the files into the page cache.
void compareWithMd5sum(const char *title, const Tree &tree, const QStringList &files)
{
    timeMd5sum(files);
    qint64 listed = 0;
    timeCheck(tree, &listed);
    double check = 1e300;
    double md5sum = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        check = std::min(check, timeCheck(tree));
        md5sum = std::min(md5sum, timeMd5sum(files));
    }
    out << title << ": check " << qRound64(check) << " ms, md5sum " << qRound64(md5sum)
        << " ms, check is " << QString::number(md5sum / check, 'f', 2) << "x md5sum's speed (" << listed
        << " files listed for download)\n";
    out.flush();
}

void oneLargeFile(const QString &base)
{
    Tree tree(base);
    const QString file = tree.installed(QStringLiteral("f000000.bin"));
    writeRandomFile(file, kGiB);
    writeList(tree.inputs().remoteListPath, 1);
    compareWithMd5sum("one file of 1 GiB", tree, {file});
}

void manyFiles(const QString &base)
{
    constexpr int kFiles = 2000;
    Tree tree(base);
    QStringList files;
    // Sizes vary around the mean, as in a real tree; together exactly 1 GiB.
    const qint64 mean = kGiB / kFiles;
    qint64 written = 0;
    for (int i = 0; i < kFiles; ++i) {
        const qint64 size = i == kFiles - 1 ? kGiB - written : mean / 2 + (i * 7919) % mean;
        files << tree.installed(QStringLiteral("f%1.bin").arg(i, 6, 10, QLatin1Char('0')));
        writeRandomFile(files.last(), size);
        written += size;
    }
    writeList(tree.inputs().remoteListPath, kFiles);
    compareWithMd5sum("2,000 files of 1 GiB in all", tree, files);
}

void longLists(const QString &base)
{
    out << "entries without installed copies, each found in local.xml: entries, ms, ns per entry\n";
    for (const int entries : {25000, 50000, 100000}) {
        Tree tree(base);
        writeList(tree.inputs().remoteListPath, entries);
        writeList(tree.inputs().localListPath, entries);
        double best = 1e300;
        for (int round = 0; round < kRounds; ++round)
            best = std::min(best, timeCheck(tree));
        out << entries << ", " << qRound64(best) << ", " << qRound64(best * 1e6 / entries) << "\n";
        out.flush();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    out << "threads for digests: " << QThread::idealThreadCount() << "\n";
    oneLargeFile(base);
    manyFiles(base);
    longLists(base);
    return 0;
}
