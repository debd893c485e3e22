/*
 * Checks ZipListing::read against archives made in memory by ZipWriter, made by the zip tool, or
 * made by patching single fields of a valid archive, and compares the entries it reports with what
 * unzip actually unpacks. describe turns each entry into one line so that whole listings compare
 * at once. Helpers run the zip and unzip tools under a UTF-8 locale, write files whose names are
 * raw bytes, and patch little-endian values into copies of an archive. Malformed or foreign
 * archives must be refused with a message and with unreadable left false, while a missing path or
 * a folder must set it.
 */
#include "core/App.h"
#include "platform/formats/Crc32.h"
#include "platform/fs/WholeFile.h"
#include "platform/formats/ZipListing.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {
// Header id of the Unicode path extra field; its body is built by unicodePathField.
constexpr quint16 kUnicodePathExtra = 0x7075;
// Used both for the wait on the tool and for the wait after killing it, so a hung tool costs at
// most twice this.
constexpr int kToolTimeoutMs = 30000;

// An entry as one line, so that whole listings compare at once and a
// mismatch shows where it is.
QByteArray describe(const ZipEntry &entry)
{
    // The raw name comes first and each further part is added only when set, so a plain file reads
    // like "real size=1000".
    QByteArray line = entry.name;
    if (!entry.unicodeName.isEmpty())
        line += " unicode=" + entry.unicodeName;
    line += " size=" + QByteArray::number(entry.unpackedSize);
    if (entry.isLink)
        line += " link";
    if (entry.isDirectory)
        line += " folder";
    return line;
}

// Keeps the listing's order, so tests that do not sort also check the order of the entries.
QByteArrayList describe(const QList<ZipEntry> &entries)
{
    QByteArrayList lines;
    for (const ZipEntry &entry : entries)
        lines << describe(entry);
    return lines;
}

// The tool's exit status, -1 when it did not end by itself in time.
int run(const QString &program, const QStringList &arguments, const QString &workingDirectory = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // unzip writes Unicode names as they are only in a UTF-8 locale.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    // With its input closed at once, a tool that reads stdin sees its end instead of waiting until
    // the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(kToolTimeoutMs)) {
        // A tool past its time is killed and waited for again so that no process outlives the
        // test; the call still returns -1.
        process.kill();
        process.waitForFinished(kToolTimeoutMs);
        return -1;
    }
    // A crash also counts as -1, so callers comparing with 0 or testing for a positive status
    // never take it for the tool's own exit code.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

int unzip(const QString &archive, const QString &folder)
{
    // -q keeps unzip quiet and -d names the folder it unpacks into.
    return run(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), folder});
}

// File names of any bytes, which a QString cannot always carry.
std::filesystem::path rawPath(const QString &folder, const QByteArray &name)
{
    // The name's bytes are passed with their size, so they reach the file system as they are,
    // without going through a QString.
    return std::filesystem::path(folder.toStdString()) / std::string(name.constData(), name.size());
}

bool makeFile(const QString &folder, const QByteArray &name, const QByteArray &content)
{
    std::ofstream out(rawPath(folder, name), std::ios::binary);
    out.write(content.constData(), content.size());
    out.close();
    // Checked after close, so a failure while the buffered bytes are written out is reported too.
    return out.good();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray unicodePathField(quint8 version, quint32 crc, const QByteArray &name)
{
    // Field body: one version byte, the 4-byte little-endian CRC of the entry's plain name, then
    // the new name; the unicodePath rows expect it to count only with version 1 and a matching
    // CRC.
    QByteArray field(1, char(version));
    char crcBytes[4];
    qToLittleEndian(crc, crcBytes);
    return field + QByteArray(crcBytes, sizeof crcBytes) + name;
}

template <typename T>
QByteArray patched(QByteArray bytes, qsizetype at, T value)
{
    // bytes is a copy taken by value, so each row patches its own copy and the base archive stays
    // intact for the next row.
    qToLittleEndian(value, bytes.data() + at);
    return bytes;
}
} // namespace

// The listing of a zip archive read from its central directory, byte for
// byte, as the install worker judges it before unzip unpacks it.
class TestZipListing : public QObject {
    Q_OBJECT
private slots:
    void namesAsWritten();
    void zipToolArchive_data();
    void zipToolArchive();
    void kindsAsUnzipMakesThem_data();
    void kindsAsUnzipMakesThem();
    void declaredSizes();
    void unicodePath_data();
    void unicodePath();
    void zip64Fields_data();
    void zip64Fields();
    void refused_data();
    void refused();
    void unreadable_data();
    void unreadable();
    void selfExtractingRefused_data();
    void selfExtractingRefused();
    void unzipUnpacksWhatIsWritten();
    void unzipFailsOnWrongCrc();
};

void TestZipListing::namesAsWritten()
{
    // The split literal keeps \x01 from taking the b as another hex digit. The names hold a
    // control byte, a backslash, a non-UTF-8 byte, an absolute path, a parent path, a duplicate,
    // an empty name and an embedded NUL, and each must come back byte for byte, in order, with the
    // duplicate kept.
    const QByteArrayList names{"a\x01" "b", "back\\slash", "caf\xe9", "/absolute", "../up", "twice", "twice", "",
                               QByteArray("nul\0in", 6)};
    ZipWriter writer;
    for (const QByteArray &name : names)
        writer.file(name, "x");
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("names.zip"));
    QVERIFY(writer.write(archive));

    QString error;
    const auto entries = ZipListing::read(archive, &error);
    QVERIFY2(entries, qPrintable(error));
    QByteArrayList read;
    for (const ZipEntry &entry : *entries)
        read << entry.name;
    QCOMPARE(read, names);
}

void TestZipListing::zipToolArchive_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("zip64");
    QTest::newRow("plain records") << QStringList{} << false;
    // -fz makes zip write Zip64 records even for this small tree.
    QTest::newRow("Zip64 records forced") << QStringList{QStringLiteral("-fz")} << true;
}

// Archives as release tooling makes them; the Zip64 one lists the same.
void TestZipListing::zipToolArchive()
{
    QFETCH(QStringList, options);
    QFETCH(bool, zip64);

    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    // QTemporaryDir cannot remove names that are no UTF-8.
    const auto removeTree = qScopeGuard([&] { std::filesystem::remove_all(tree.toStdString()); });
    std::filesystem::create_directories(rawPath(tree, "dir"));
    QVERIFY(makeFile(tree, "a\x01" "b", "1"));
    QVERIFY(makeFile(tree, "back\\slash", "22"));
    QVERIFY(makeFile(tree, "caf\xe9", "333"));
    QVERIFY(makeFile(tree, "dir/inner", "55555"));
    // A relative link whose target is the 10 bytes of back\slash; with -y zip stores the link
    // itself, so the listing must show size=10 and link.
    std::filesystem::create_symlink("back\\slash", rawPath(tree, "link"));
    const QString archive = dir.filePath(QStringLiteral("tool.zip"));
    QCOMPARE(run(QStringLiteral("zip"), QStringList{QStringLiteral("-qry")} + options + QStringList{archive, "."},
                 tree),
             0);
    // The plain run must lack these bytes and the -fz run must have them, so each row really tests
    // the record kind that it names.
    QCOMPARE(readAll(archive).contains("PK\x06\x06"), zip64);

    QString error;
    const auto entries = ZipListing::read(archive, &error);
    QVERIFY2(entries, qPrintable(error));
    QByteArrayList listing = describe(*entries);
    // Sorted, since the order in which zip walks the tree is not fixed.
    std::sort(listing.begin(), listing.end());
    // The folder shows with its trailing slash and size 0, and the link's size is its target's
    // length.
    const QByteArrayList expected{"a\x01" "b size=1", "back\\slash size=2", "caf\xe9 size=3", "dir/ size=0 folder",
                                  "dir/inner size=5", "link size=10 link"};
    QCOMPARE(listing, expected);
}

void TestZipListing::kindsAsUnzipMakesThem_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("host");
    QTest::addColumn<bool>("isLink");
    QTest::addColumn<bool>("isDirectory");
    // Rows give the Unix mode in octal: 0100644 is a regular file, 040755 a folder and 0120777 a
    // link.
    constexpr int kUnix = 3;
    QTest::newRow("file") << QByteArray("e") << 0100644 << kUnix << false << false;
    QTest::newRow("folder") << QByteArray("e/") << 040755 << kUnix << false << true;
    QTest::newRow("link") << QByteArray("e") << 0120777 << kUnix << true << false;
    // A folder is recognised by the trailing slash of its name, not by its mode alone.
    QTest::newRow("folder mode without a slash") << QByteArray("e") << 040755 << kUnix << false << false;
    // The link mode counts only with some hosts; from the last three hosts unzip makes a plain
    // file, and the listing must agree with that.
    QTest::newRow("link made on VMS") << QByteArray("e") << 0120777 << 2 << true << false;
    QTest::newRow("link made on Atari ST") << QByteArray("e") << 0120777 << 5 << true << false;
    QTest::newRow("link made on BeOS") << QByteArray("e") << 0120777 << 16 << true << false;
    QTest::newRow("link made on AtheOS") << QByteArray("e") << 0120777 << 30 << true << false;
    QTest::newRow("link mode from MS-DOS") << QByteArray("e") << 0120777 << 0 << false << false;
    QTest::newRow("link mode from NTFS") << QByteArray("e") << 0120777 << 10 << false << false;
    QTest::newRow("link mode from OS X") << QByteArray("e") << 0120777 << 19 << false << false;
}

// What the listing calls a link or a folder is what unzip makes.
void TestZipListing::kindsAsUnzipMakesThem()
{
    QFETCH(QByteArray, name);
    QFETCH(int, mode);
    QFETCH(int, host);
    QFETCH(bool, isLink);
    QFETCH(bool, isDirectory);

    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("kind.zip"));
    // A folder entry carries no data; the other kinds carry six bytes, which for a link are its
    // target.
    const QByteArray content = name.endsWith('/') ? QByteArray() : QByteArray("target");
    QVERIFY(ZipWriter().file(name, content, mode).madeOn(quint8(host)).write(archive));

    QString error;
    const auto entries = ZipListing::read(archive, &error);
    QVERIFY2(entries, qPrintable(error));
    QCOMPARE(entries->size(), 1);
    QCOMPARE(entries->first().isLink, isLink);
    QCOMPARE(entries->first().isDirectory, isDirectory);

    const QString out = dir.filePath(QStringLiteral("out"));
    QCOMPARE(unzip(archive, out), 0);
    const QFileInfo made(out + QStringLiteral("/e"));
    QCOMPARE(made.isSymLink(), isLink);
    // isDir follows a link, so links are excluded before anything counts as a folder.
    QCOMPARE(made.isDir() && !made.isSymLink(), isDirectory);
}

void TestZipListing::declaredSizes()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("sizes.zip"));
    // declareSize changes the size written for the entry just added, so forged claims 2^50 bytes
    // for 3 and understated claims 7 for 100; the listing must report the declared figures, not
    // the data.
    QVERIFY(ZipWriter()
                .file("real", QByteArray(1000, 'r'))
                .file("forged", "abc")
                .declareSize(quint64(1) << 50)
                .file("understated", QByteArray(100, 'u'))
                .declareSize(7)
                .folder("empty")
                .link("link", "real")
                .write(archive));

    QString error;
    const auto entries = ZipListing::read(archive, &error);
    QVERIFY2(entries, qPrintable(error));
    // 2^50 is 1125899906842624, and the link's size is the 4 bytes of its target real.
    const QByteArrayList expected{"real size=1000", "forged size=1125899906842624", "understated size=7",
                                  "empty/ size=0 folder", "link size=4 link"};
    QCOMPARE(describe(*entries), expected);
}

void TestZipListing::unicodePath_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("unicodeName");
    QTest::addColumn<bool>("isDirectory");
    // The CRC is taken of the entry's plain name as written in unicodePath.
    const quint32 crc = Crc32::of("plain");
    QTest::newRow("matching CRC") << unicodePathField(1, crc, "caf\xc3\xa9") << QByteArray("caf\xc3\xa9") << false;
    QTest::newRow("naming a folder") << unicodePathField(1, crc, "sub/") << QByteArray("sub/") << true;
    QTest::newRow("wrong CRC") << unicodePathField(1, crc + 1, "caf\xc3\xa9") << QByteArray() << false;
    QTest::newRow("other version") << unicodePathField(2, crc, "caf\xc3\xa9") << QByteArray() << false;
    // Two bytes hold the version but not the 4-byte CRC, so the field must be ignored.
    QTest::newRow("too short for its CRC") << QByteArray("\x01\x02", 2) << QByteArray() << false;
}

// The Unicode name is reported exactly when unzip unpacks under it.
void TestZipListing::unicodePath()
{
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, unicodeName);
    QFETCH(bool, isDirectory);

    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("unicode.zip"));
    // extraField attaches the field to the entry just added.
    QVERIFY(ZipWriter().file("plain", "x").extraField(kUnicodePathExtra, field).write(archive));

    QString error;
    const auto entries = ZipListing::read(archive, &error);
    QVERIFY2(entries, qPrintable(error));
    QCOMPARE(entries->size(), 1);
    QCOMPARE(entries->first().name, QByteArray("plain"));
    QCOMPARE(entries->first().unicodeName, unicodeName);
    QCOMPARE(entries->first().isDirectory, isDirectory);

    const QString out = dir.filePath(QStringLiteral("out"));
    QCOMPARE(unzip(archive, out), 0);
    // Where no Unicode name is reported, unzip must have used the plain name instead.
    const QFileInfo made(out + QLatin1Char('/') + QString::fromUtf8(unicodeName.isEmpty() ? "plain" : unicodeName));
    QVERIFY2(made.exists(), qPrintable(made.filePath()));
    QCOMPARE(made.isDir(), isDirectory);
}

void TestZipListing::zip64Fields_data()
{
    QTest::addColumn<int>("wide");
    QTest::addColumn<bool>("zip64Last");
    QTest::addColumn<quint64>("declared");
    using W = ZipWriter::WideField;
    const quint64 content = 7; // "content"
    // Rows where the unpacked size is wide declare 2^40, past 32 bits, so it can only be read from
    // the Zip64 field; the other rows keep the true 7 bytes.
    QTest::newRow("every field") << int(W::AllWide) << false << (quint64(1) << 40);
    QTest::newRow("every field, after another extra field") << int(W::AllWide) << true << (quint64(1) << 40);
    QTest::newRow("the unpacked size alone") << int(W::UnpackedSize) << false << (quint64(1) << 40);
    QTest::newRow("the packed size alone") << int(W::PackedSize) << false << content;
    QTest::newRow("the offset alone") << int(W::LocalOffset) << false << content;
    QTest::newRow("the packed size and the offset") << int(W::PackedSize | W::LocalOffset) << false << content;
    QTest::newRow("the unpacked size and the offset") << int(W::UnpackedSize | W::LocalOffset) << true
                                                      << (quint64(1) << 40);
}

// The Zip64 extra field holds only the fields the central directory leaves
// to it, always in one order; each is taken from its own place, whichever
// others are there, and wherever the field lies among the extra fields.
void TestZipListing::zip64Fields()
{
    QFETCH(int, wide);
    QFETCH(bool, zip64Last);
    QFETCH(quint64, declared);

    // The second entry, whose offset is no zero that a misread could pass for.
    ZipWriter writer;
    // wide picks which of the second entry's fields go to the Zip64 extra field instead of the
    // central directory.
    writer.file("first", "1").file("second", "content").declareSize(declared).wide(wide);
    // A second extra field on the same entry, so zip64Last can place the Zip64 field behind it and
    // its position among the extra fields cannot be assumed.
    writer.extraField(kUnicodePathExtra, unicodePathField(1, Crc32::of("second"), "second"));
    if (zip64Last)
        writer.zip64Last();
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("zip64.zip"));
    QVERIFY(writer.write(archive));

    QString error;
    const auto entries = ZipListing::read(archive, &error);
    QVERIFY2(entries, qPrintable(error));
    const QByteArrayList expected{"first size=1", "second unicode=second size=" + QByteArray::number(declared)};
    QCOMPARE(describe(*entries), expected);
    // Only an undeclared size leaves an archive that unzip can unpack as it is.
    if (declared == 7) {
        // What the writer wrote is what unzip reads.
        const QString out = dir.filePath(QStringLiteral("out"));
        QCOMPARE(unzip(archive, out), 0);
        QCOMPARE(readAll(out + QStringLiteral("/second")), QByteArray("content"));
    }
}

void TestZipListing::refused_data()
{
    QTest::addColumn<QByteArray>("archive");
    // Three entries of different kinds; each row below breaks one thing in a copy of these bytes.
    const QByteArray base = ZipWriter().file("first", "1").folder("second").link("third", "first").bytes();
    constexpr qsizetype kEndSize = 22;
    // With no comment, the 22-byte end record is the archive's last bytes; from it the test reads
    // the entry count at 10, the directory's size at 12 and its offset at 16.
    const qsizetype end = base.size() - kEndSize;
    const quint16 count = qFromLittleEndian<quint16>(base.constData() + end + 10);
    const quint32 size = qFromLittleEndian<quint32>(base.constData() + end + 12);
    const quint32 offset = qFromLittleEndian<quint32>(base.constData() + end + 16);
    const auto counted = [&](quint16 entries) {
        // The entry count is written at 8 and at 10, so both counts in the end record agree and
        // only their match with the directory differs.
        return patched(patched(base, end + 8, entries), end + 10, entries);
    };

    // A fixed seed makes the random bytes the same on every run.
    QByteArray random(4096, Qt::Uninitialized);
    QRandomGenerator generator(20240611);
    for (char &byte : random)
        byte = char(generator.bounded(256));

    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("random bytes") << random;
    // Cut at half the directory's size, so the end record is gone as well.
    QTest::newRow("cut in the middle of its central directory") << base.left(offset + size / 2);
    QTest::newRow("central directory cut under its end record") << base.left(offset + size / 2) + base.right(kEndSize);
    QTest::newRow("central directory offset past the end") << patched(base, end + 16, quint32(base.size() + 100));
    // One byte earlier, offset plus size no longer meets the end record.
    QTest::newRow("central directory offset and size disagree") << patched(base, end + 16, quint32(offset - 1));
    // unzip then guesses where the central directory lies and may find another one.
    QTest::newRow("bytes between the central directory and its end record")
        << base.left(end) + QByteArray(16, '\0') + base.right(kEndSize);
    QTest::newRow("more entries counted than written") << counted(count + 1);
    QTest::newRow("fewer entries counted than written") << counted(count - 1);
    // A non-zero disk number, at 4 in the end record.
    QTest::newRow("several disks") << patched(base, end + 4, quint16(1));
    // A 5-byte comment is declared, but nothing follows the end record.
    QTest::newRow("comment past the end") << patched(base, end + 20, quint16(5));

    // The first entry's data would end where its header's 30 bytes and its
    // packed size alone say; its name takes 5 more, so it runs into the
    // central directory.
    constexpr qsizetype kLocalHeaderSize = 30;
    // Data would then end at 30 + 5 + offset − 30, that is, 5 bytes into the directory.
    QTest::newRow("entry 0's packed size runs into the central directory")
        << patched(base, offset + 20, quint32(offset - kLocalHeaderSize));
    // Pointed into the zeros of the first entry's data, which would pass for
    // a header without name, extra field or data.
    const QByteArray zeros = ZipWriter().file("first", QByteArray(64, '\0')).folder("second").bytes();
    // The second record of the central directory, found by searching again past the first; 42 is
    // where that record holds its entry's local header offset.
    const qsizetype second = zeros.indexOf("PK\x01\x02", zeros.indexOf("PK\x01\x02") + 4);
    QTest::newRow("no local header where the directory says") << patched(zeros, second + 42, quint32(40));
    // Ten prepended bytes shift every entry while the recorded offsets stay as they were.
    QTest::newRow("a program before the first entry, offsets as they were") << QByteArray("#!/bin/sh\n") + base;
    QTest::newRow("a program before the first entry, offsets adjusted")
        << ZipWriter().preamble("#!/bin/sh\n").file("first", "1").folder("second").link("third", "first").bytes();
    // With no entries there is only the preamble before the end record, and it must still be
    // refused.
    QTest::newRow("no entries, a program before the central directory")
        << ZipWriter().preamble("#!/bin/sh\n").bytes();
}

void TestZipListing::refused()
{
    QFETCH(QByteArray, archive);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("refused.zip"));
    QVERIFY(WholeFile::replace(path, archive));

    QString error;
    // Starts true so the test sees read set it to false.
    bool unreadable = true;
    QVERIFY(!ZipListing::read(path, &error, &unreadable));
    QVERIFY(!error.isEmpty());
    // Its bytes fail, not the file.
    QVERIFY(!unreadable);
}

void TestZipListing::unreadable_data()
{
    QTest::addColumn<bool>("folder"); // else nothing
    QTest::newRow("nothing at its path") << false;
    QTest::newRow("a folder in its place") << true;
}

void TestZipListing::unreadable()
{
    QFETCH(bool, folder);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing.zip"));
    if (folder)
        QVERIFY(QDir().mkpath(path));

    QString error;
    // Starts false so that only read can make it true.
    bool unreadable = false;
    QVERIFY(!ZipListing::read(path, &error, &unreadable));
    QVERIFY(!error.isEmpty());
    QVERIFY(unreadable);
}

void TestZipListing::selfExtractingRefused_data()
{
    QTest::addColumn<bool>("adjusted");
    QTest::newRow("as the program and the archive were joined") << false;
    QTest::newRow("offsets adjusted by zip -A") << true;
}

// unzip passes over what comes before the first entry, and so would unpack
// what nothing here has read.
void TestZipListing::selfExtractingRefused()
{
    QFETCH(bool, adjusted);
    QTemporaryDir dir;
    QVERIFY(makeFile(dir.path(), "inside", "data"));
    const QString archive = dir.filePath(QStringLiteral("sfx.zip"));
    // zip stores the file as a plain archive; the shell program is then put before it, and -A
    // adjusts its offsets for the prepended bytes.
    QCOMPARE(run(QStringLiteral("zip"), {QStringLiteral("-q"), archive, QStringLiteral("inside")}, dir.path()), 0);
    QVERIFY(WholeFile::replace(archive, QByteArray("#!/bin/sh\nexit 0\n") + readAll(archive)));
    if (adjusted)
        QCOMPARE(run(QStringLiteral("zip"), {QStringLiteral("-qA"), archive}), 0);
    // unzip tests the unadjusted archive with status 1 and the adjusted one with 0, yet the
    // listing refuses both.
    QCOMPARE(run(QStringLiteral("unzip"), {QStringLiteral("-qt"), archive}), adjusted ? 0 : 1);

    QString error;
    QVERIFY(!ZipListing::read(archive, &error));
    // The message tells the cases apart: offsets as they were fail at the central directory, and
    // adjusted ones fail at the bytes before the first entry.
    QVERIFY2(error.contains(adjusted ? "before the first entry" : "central directory"), qPrintable(error));
}

void TestZipListing::unzipUnpacksWhatIsWritten()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("release.zip"));
    QVERIFY(ZipWriter()
                .folder("bin")
                .file("bin/tool", "#!/bin/sh\n", 0755)
                .link("bin/latest", "tool")
                .file("readme", "text\n")
                .folder("empty")
                .write(archive));

    const QString out = dir.filePath(QStringLiteral("out"));
    QCOMPARE(unzip(archive, out), 0);
    namespace fs = std::filesystem;
    QCOMPARE(readAll(out + QStringLiteral("/bin/tool")), QByteArray("#!/bin/sh\n"));
    // The 0755 passed for bin/tool must reach the file, and readme, written without a mode, must
    // come out 0644.
    QCOMPARE(int(fs::status(rawPath(out, "bin/tool")).permissions()), 0755);
    QCOMPARE(readAll(out + QStringLiteral("/readme")), QByteArray("text\n"));
    QCOMPARE(int(fs::status(rawPath(out, "readme")).permissions()), 0644);
    QVERIFY(fs::is_symlink(rawPath(out, "bin/latest")));
    // The link must be made with its relative target as written, not resolved.
    QCOMPARE(QString::fromStdString(fs::read_symlink(rawPath(out, "bin/latest")).string()), QStringLiteral("tool"));
    QVERIFY(QFileInfo(out + QStringLiteral("/empty")).isDir());
}

void TestZipListing::unzipFailsOnWrongCrc()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("corrupt.zip"));
    // wrongCrc spoils the CRC of the entry just added, here corrupt only.
    QVERIFY(ZipWriter().file("intact", "fine").file("corrupt", "content").wrongCrc().write(archive));
    // The listing still succeeds, so the CRC mismatch is left for unzip to catch.
    QVERIFY(ZipListing::read(archive));

    const int status = unzip(archive, dir.filePath(QStringLiteral("out")));
    // A positive status excludes -1, so a killed or crashed unzip does not count as the expected
    // failure.
    QVERIFY2(status > 0, qPrintable(QString::number(status)));
}

KOLVI_TEST_MAIN(TestZipListing)
#include "tst_ziplisting.moc"
