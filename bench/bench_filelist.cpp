// Reads file lists of growing length and walks every entry by index, as the
// check phase does, then digests a large file; prints the times and the peak
// memory. Walking by index must stay linear in the number of entries, and the
// digest must never hold more than one chunk of the file.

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
    return 0;
}
