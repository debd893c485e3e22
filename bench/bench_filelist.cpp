// Reads file lists of growing length and walks every entry by index, as the
// check phase does, then digests a large file; prints the times and the peak
// memory. Walking by index must stay linear in the number of entries, and the
// digest must never hold more than one chunk of the file. Then reads the
// build of each list as the main thread does, twice a run, beside the whole
// load of the same list: the build read goes through the whole list too,
// only without building its tree, and should stay well below the load.

#include "core/MiscUtils.h"
#include "core/FileList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

namespace {

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void writeList(const QString &path, int entries)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QTextStream out(&file);
    out << "<list><build>7</build><files>";
    for (int i = 0; i < entries; ++i)
        out << "<file><name>files/mac/lib/f" << i << ".jar</name><hash>0123456789abcdef0123456789abcdef</hash>"
            << "<size>" << i << "</size></file>";
    out << "</files></list>";
}

// The best of a few rounds of `read`, in microseconds, or -1 when a round
// gives a wrong result: the figure the run meets once the file is in the
// system's cache, as it is right after it was written.
template<typename Read>
qint64 bestMicros(Read read)
{
    qint64 best = -1;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        const bool right = read();
        const qint64 micros = timer.nsecsElapsed() / 1000;
        if (!right)
            return -1;
        best = best < 0 ? micros : qMin(best, micros);
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QTextStream out(stdout);

    const QString big = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile file(big);
        file.open(QIODevice::WriteOnly);
        const QByteArray block(1 << 20, 'x');
        for (int i = 0; i < 256; ++i)
            file.write(block);
    }
    const long before = peakKilobytes();
    QElapsedTimer timer;
    timer.start();
    const QString digest = MiscUtils::md5File(QFileInfo(big));
    out << "md5File of 256 MiB: " << timer.elapsed() << " ms, digest " << digest << ", peak memory grew by "
        << (peakKilobytes() - before) << " KiB\n";

    out << "file list: entries, load ms, walk ms, walk ns per entry, sum of sizes\n";
    for (const int entries : {10000, 50000, 100000}) {
        const QString path = dir.filePath(QStringLiteral("list%1.xml").arg(entries));
        writeList(path, entries);
        timer.restart();
        const FileList::Document list = FileList::Document::load(path);
        const qint64 loadMs = timer.elapsed();
        timer.restart();
        qint64 total = 0;
        for (int i = 0; i < list.count(); ++i)
            total += list.entry(i).size();
        const qint64 walkNs = timer.nsecsElapsed();
        out << entries << ", " << loadMs << ", " << walkNs / 1000000 << ", " << walkNs / entries << ", " << total
            << "\n";
        out.flush();
    }

    out << "build read on the main thread beside the whole load (-1: wrong result): entries, MiB, build read us, "
           "whole load us, whole load / build read\n";
    for (const int entries : {10000, 100000, 200000}) {
        const QString path = dir.filePath(QStringLiteral("build%1.xml").arg(entries));
        writeList(path, entries);
        const qint64 buildMicros = bestMicros([&] { return FileList::readBuild(path) == QLatin1String("7"); });
        const qint64 wholeMicros = bestMicros([&] { return FileList::Document::load(path).count() == entries; });
        out << entries << ", " << QFileInfo(path).size() / (1024 * 1024) << ", " << buildMicros << ", " << wholeMicros
            << ", "
            << (buildMicros > 0 && wholeMicros > 0 ? QString::number(double(wholeMicros) / double(buildMicros), 'f', 1)
                                                   : QStringLiteral("-"))
            << "\n";
        out.flush();
    }
    return 0;
}
