// Reads file lists of growing length and walks every entry by index, as the
// check phase does, then digests a large file; prints the times and the peak
// memory. Walking by index must stay linear in the number of entries, and the
// digest must never hold more than one chunk of the file. Then reads the
// build of each list as the main thread does, twice a run: where the web
// service puts it, before the entries, it should take well under 20 ms
// however long the list; placed after them it costs a read of the whole list.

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

void writeList(const QString &path, int entries, bool buildLast = false)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QTextStream out(&file);
    out << "<list>" << (buildLast ? "" : "<build>7</build>") << "<files>";
    for (int i = 0; i < entries; ++i)
        out << "<file><name>files/mac/lib/f" << i << ".jar</name><hash>0123456789abcdef0123456789abcdef</hash>"
            << "<size>" << i << "</size></file>";
    out << "</files>" << (buildLast ? "<build>7</build>" : "") << "</list>";
}

// The best of a few reads, in microseconds: the figure the run meets once
// the file is in the system's cache, as it is right after it was written.
qint64 buildReadMicros(const QString &path)
{
    qint64 best = -1;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QString build = FileList::readBuild(path);
        const qint64 micros = timer.nsecsElapsed() / 1000;
        if (build != QLatin1String("7"))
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

    out << "build read on the main thread (-1: wrong build): entries, MiB, build first us, build last us, "
           "whole load us, whole load / build first\n";
    for (const int entries : {10000, 100000, 200000}) {
        const QString first = dir.filePath(QStringLiteral("first%1.xml").arg(entries));
        const QString last = dir.filePath(QStringLiteral("last%1.xml").arg(entries));
        writeList(first, entries);
        writeList(last, entries, true);
        const qint64 headMicros = buildReadMicros(first);
        timer.restart();
        const FileList::Document whole = FileList::Document::load(first);
        const qint64 wholeMicros = timer.nsecsElapsed() / 1000;
        out << entries << ", " << QFileInfo(first).size() / (1024 * 1024) << ", " << headMicros << ", "
            << buildReadMicros(last) << ", " << wholeMicros << ", "
            << (headMicros > 0 ? QString::number(double(wholeMicros) / double(headMicros), 'f', 0) : QStringLiteral("-"))
            << "\n";
        out.flush();
    }
    return 0;
}
