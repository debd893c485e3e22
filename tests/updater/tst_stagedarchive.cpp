#include "core/App.h"
#include "core/UpdatesFolder.h"
#include "platform/fs/Volume.h"
#include "updater/StagedArchive.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

ZipEntry file(const QByteArray &name, quint64 size = 1)
{
    ZipEntry entry;
    entry.name = name;
    entry.unpackedSize = size;
    return entry;
}

ZipEntry folder(const QByteArray &name)
{
    ZipEntry entry = file(name + '/', 0);
    entry.isDirectory = true;
    return entry;
}

ZipEntry link(const QByteArray &name)
{
    ZipEntry entry = file(name);
    entry.isLink = true;
    return entry;
}

// An entry that unzip unpacks under the name of its Unicode Path field.
ZipEntry unicode(ZipEntry entry, const QByteArray &unicodeName)
{
    entry.unicodeName = unicodeName;
    return entry;
}

const Volume::Names kExact;
const Volume::Names kLetterCaseIgnored{Qt::CaseInsensitive, false};
const Volume::Names kNormalisationIgnored{Qt::CaseSensitive, true};
// macOS's usual volume.
const Volume::Names kBothIgnored{Qt::CaseInsensitive, true};

// Room for anything the rows declare, beside the reserve.
constexpr qint64 kPlentyFree = Volume::kReserveBytes + StagedArchive::kRoomBeyondDeclared + 1024 * kMiB;

using Archive = std::function<ZipWriter()>;

// The item Main.app with a tool in it, for archives that add links.
ZipWriter item()
{
    return ZipWriter()
        .folder("Main.app/")
        .folder("Main.app/Contents/")
        .folder("Main.app/Contents/MacOS/")
        .file("Main.app/Contents/MacOS/tool", "new");
}

// The links the system follows in resolving one path before it gives up
// with ELOOP: the kernel's MAXSYMLINKS on Linux.
constexpr int kSystemLinkBound = 40;

// The item with a chain of `links` links in Main.app/Contents, L0 -> L1 ->
// ... -> the tool: resolving L0 follows all of them.
ZipWriter chainOf(int links)
{
    ZipWriter zip = item();
    for (int i = 0; i < links; ++i) {
        const QByteArray next = i + 1 < links ? "L" + QByteArray::number(i + 1) : QByteArray("MacOS/tool");
        zip.link("Main.app/Contents/L" + QByteArray::number(i), next);
    }
    return zip;
}

// What stands in the way of an unpacking besides the archive.
enum class InTheWay {
    Nothing,
    // A limit on the size of a file, which the unpacker's writes meet as a
    // full disk's.
    FileSizeLimit,
    // A file where the staging folder's parent should be.
    FileAboveStaging,
    // A folder where the archive should be.
    FolderForArchive,
};

} // namespace

// A failed comparison names the outcomes.
char *toString(StagedArchive::Outcome outcome)
{
    switch (outcome) {
    case StagedArchive::Outcome::Unpacked:
        return qstrdup("Unpacked");
    case StagedArchive::Outcome::Refused:
        return qstrdup("Refused");
    case StagedArchive::Outcome::DiskFailed:
        return qstrdup("DiskFailed");
    }
    return qstrdup("?");
}

Q_DECLARE_METATYPE(ZipEntry)
Q_DECLARE_METATYPE(Volume::Names)
Q_DECLARE_METATYPE(Archive)
Q_DECLARE_METATYPE(InTheWay)
Q_DECLARE_METATYPE(StagedArchive::Outcome)

// The judgement of an archive before anything of it is installed: its
// listing, then what unzip really made of it.
class TestStagedArchive : public QObject {
    Q_OBJECT
private slots:
    void listing_data();
    void listing();
    void staged_data();
    void staged();
    void whoseFault_data();
    void whoseFault();
};

void TestStagedArchive::listing_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<Volume::Names>("names");
    QTest::addColumn<QString>("refusal");   // for the archive's own bytes; empty when none
    QTest::addColumn<QString>("shortfall"); // of the disk's room; empty when it fits

    const auto row = [](const char *name, const QList<ZipEntry> &entries, const QString &refusal,
                        const Volume::Names &names = kExact, qint64 freeBytes = kPlentyFree) {
        QTest::newRow(name) << entries << freeBytes << names << refusal << QString();
    };
    const auto roomRow = [](const char *name, const QList<ZipEntry> &entries, qint64 freeBytes,
                            const QString &shortfall) {
        QTest::newRow(name) << entries << freeBytes << kExact << QString() << shortfall;
    };
    const QString control = QStringLiteral("a name holds a control character");
    const QString backslash = QStringLiteral("a name holds a backslash");
    const QString absolute = QStringLiteral("a name is absolute");
    const QString climbs = QStringLiteral("a name climbs out");
    const QString belowLink = QStringLiteral("a name lies below a link");
    const QString belowFile = QStringLiteral("a name lies below a file");
    const QString tooLong = QStringLiteral("a name has a level longer than a volume takes");
    const QString twice = QStringLiteral("a name appears twice");
    const QString tooBig = QStringLiteral("more than the disk can take");

    row("plain names", {folder("Main.app"), file("Main.app/tool"), link("Main.app/current")}, {});
    // Each name unzip may write under: the central one and the Unicode one.
    row("a control character", {file("a\x01" "b")}, control);
    row("a control character in the Unicode name", {unicode(file("ab"), "a\x1f" "b")}, control);
    row("a control character in the central name only", {unicode(file("a\x7f" "b"), "ab")}, control);
    row("a backslash", {file("a\\b")}, backslash);
    row("a backslash in the Unicode name", {unicode(file("a_b"), "a\\b")}, backslash);
    row("absolute", {file("/etc/x")}, absolute);
    row("absolute in the Unicode name", {unicode(file("etc/x"), "/etc/x")}, absolute);
    row("climbing", {file("a/../../x")}, climbs);
    row("climbing in the Unicode name", {unicode(file("a/b/x"), "a/../../x")}, climbs);
    row("no name", {file("")}, QStringLiteral("an entry has no name"));
    // More than a volume takes in one level: the unpacker cannot create it.
    row("a level of 255 bytes", {file("Main.app/" + QByteArray(255, 'x'))}, {});
    row("a level of 256 bytes", {file("Main.app/" + QByteArray(256, 'x'))}, tooLong);
    row("a level of 256 bytes in the Unicode name", {unicode(file("a"), QByteArray(256, 'x') + "/a")}, tooLong);

    // A file packed below a link is written wherever the link leads.
    row("a file right below a link", {link("l"), file("l/x")}, belowLink);
    row("a file three levels below a link", {link("l"), file("l/a/b/x")}, belowLink);
    row("a file below a link three levels down", {link("a/b/c/l"), file("a/b/c/l/x")}, belowLink);
    row("a file below a link, listed first", {file("a/l/b/x"), link("a/l")}, belowLink);
    row("a link named by its Unicode name", {unicode(link("plain"), "l"), file("l/x")}, belowLink);
    row("a name that only starts like a link", {link("a/l"), file("a/lx/y"), file("a/l.x")}, {});
    row("a link below a link's name in other letters", {link("L"), file("l/x")}, belowLink, kLetterCaseIgnored);
    row("other letters where they count", {link("L"), file("l/x")}, {});
    // No folder can be made where a file of the archive lies.
    row("a file below a file", {file("a/f"), file("a/f/x")}, belowFile);
    row("a file below a file, listed first", {file("a/f/b/x"), file("a/f")}, belowFile);
    row("a file below a folder", {folder("a/f"), file("a/f/x")}, {});

    row("the same name twice", {file("a/x"), file("a/x")}, twice);
    row("a folder and a file of one name", {folder("a"), file("a")}, twice);
    row("a Unicode name equal to another's", {unicode(file("x"), "y"), file("y")}, twice);
    row("other letters where they are one name", {file("Tool"), file("tOOL")}, twice, kLetterCaseIgnored);
    row("other letters where they count as two", {file("Tool"), file("tOOL")}, {});
    // "é" as one code point, and as "e" with a combining accent.
    row("other normalisation where it is one name", {file("caf\xc3\xa9"), file("cafe\xcc\x81")}, twice,
        kNormalisationIgnored);
    row("other normalisation where it counts as two", {file("caf\xc3\xa9"), file("cafe\xcc\x81")}, {});
    row("other letters and normalisation on macOS", {file("\xc3\x89t\xc3\xa9"), file("e\xcc\x81T\xc3\xa9")}, twice,
        kBothIgnored);
    row("other letters alone where normalisation is ignored", {file("Tool"), file("tool")}, {},
        kNormalisationIgnored);

    // The room: what the entries declare, plus what the unpacking needs
    // beyond it, must fit above the reserve.
    const qint64 free = Volume::kReserveBytes + StagedArchive::kRoomBeyondDeclared + 10 * kMiB;
    roomRow("declaring just what fits", {file("a", 6 * kMiB), file("b", 4 * kMiB)}, free, {});
    roomRow("declaring a byte more than fits", {file("a", 6 * kMiB), file("b", 4 * kMiB + 1)}, free, tooBig);
    roomRow("declaring nothing where nothing fits", {file("a", 0)}, Volume::kReserveBytes, {});
    roomRow("declaring a byte where nothing fits", {file("a", 1)}, Volume::kReserveBytes, tooBig);
    roomRow("declarations that overflow when added", {file("a", ~quint64(0)), file("b", 2)}, kPlentyFree, tooBig);
    roomRow("free space unknown", {file("a", quint64(1) << 50)}, -1, {});
}

void TestStagedArchive::listing()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(qint64, freeBytes);
    QFETCH(Volume::Names, names);
    QFETCH(QString, refusal);
    QFETCH(QString, shortfall);

    const std::optional<QString> refused = StagedArchive::listingRefusal(entries, names);
    if (refusal.isEmpty())
        QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
    else
        QVERIFY2(refused && refused->contains(refusal), qPrintable(refused.value_or(QStringLiteral("accepted"))));
    const std::optional<QString> lacking = StagedArchive::roomShortfall(entries, freeBytes);
    if (shortfall.isEmpty())
        QVERIFY2(!lacking, qPrintable(lacking.value_or(QString())));
    else
        QVERIFY2(lacking && lacking->contains(shortfall), qPrintable(lacking.value_or(QStringLiteral("fits"))));
}

void TestStagedArchive::staged_data()
{
    QTest::addColumn<Archive>("archive");
    QTest::addColumn<QString>("refusal"); // empty when the archive is installed
    // A link below the item that the system resolves exactly when the
    // archive is installed; empty for none.
    QTest::addColumn<QString>("systemResolves");

    const QString out = QStringLiteral("a link leads out of its item");
    const auto row = [](const char *name, Archive archive, const QString &refusal,
                        const QString &systemResolves = {}) {
        QTest::newRow(name) << archive << refusal << systemResolves;
    };

    row("a link to a folder beside it", [] { return item().link("Main.app/Contents/Current", "MacOS"); }, {});
    row("a chain of links that stays inside", [] {
        return item()
            .link("Main.app/Contents/Current", "Versions")
            .link("Main.app/Contents/Versions", "MacOS")
            .link("Main.app/Contents/Tool", "Current/tool");
    }, {});
    row("a link to nothing inside", [] { return item().link("Main.app/Contents/later", "MacOS/missing/x"); }, {});
    row("a link beside the item leading into it", [] { return item().link("current", "Main.app/Contents"); }, {});

    row("an absolute link", [] { return item().link("Main.app/Contents/abs", "/etc"); }, out);
    row("a link up and out", [] { return item().link("Main.app/Contents/up", "../../.."); }, out);
    row("a link to the staging folder beside the item", [] { return item().link("here", "."); }, out);
    // Resolved through the links, the last step goes three levels above
    // the item's folder; written out, it seems to stay inside.
    row("a chain of links to nothing above the item", [] {
        return item()
            .link("Main.app/Contents/B", "..")
            .link("Main.app/Contents/MacOS/C", "..")
            .link("Main.app/Contents/MacOS/A", "C/B/../../../../nowhere/x");
    }, out);
    row("a link through a missing level, out and back in",
        [] { return item().link("Main.app/Contents/x", "missing/../../../Main.app/Contents"); }, out);
    // Once installed, the staging folder's name leads nowhere it did here.
    row("a link out and back in through the staging folder's name", [] {
        return item().link("Main.app/Contents/x", "../../../" + QByteArray(UpdatesFolder::kStagingFolderName.data())
                                                       + "/Main.app/Contents/MacOS");
    }, out);
    row("a link to a link that leads out",
        [] { return item().link("Main.app/Contents/x", "y").link("Main.app/Contents/y", "../.."); }, out);
    row("a link loop", [] { return item().link("Main.app/Contents/x", "y").link("Main.app/Contents/y", "x"); }, out);
    // Judged as the system follows them, where the walk could otherwise go
    // on for ever.
    row("the longest chain of links the system resolves", [] { return chainOf(kSystemLinkBound); }, {},
        QStringLiteral("Contents/L0"));
    row("a chain of links one longer than the system resolves", [] { return chainOf(kSystemLinkBound + 1); }, out,
        QStringLiteral("Contents/L0"));
}

void TestStagedArchive::staged()
{
    QFETCH(Archive, archive);
    QFETCH(QString, refusal);
    QFETCH(QString, systemResolves);

    QTemporaryDir updates;
    const QString archivePath = updates.filePath(QStringLiteral("Main.app.zip"));
    QVERIFY(archive().write(archivePath));
    LogCapture log;

    StagedArchive staged(archivePath, updates.filePath(UpdatesFolder::kStagingFolderName), {});
    const StagedArchive::Outcome outcome = staged.unpack();
    const QStringList reasons = log.lines().filter(QStringLiteral("refused"));
    QCOMPARE(outcome, refusal.isEmpty() ? StagedArchive::Outcome::Unpacked : StagedArchive::Outcome::Refused);
    if (!refusal.isEmpty())
        QVERIFY2(!reasons.filter(refusal).isEmpty(), qPrintable(reasons.join(QLatin1Char('\n'))));
    else
        QVERIFY(QFileInfo(staged.item() + QStringLiteral("/Contents/MacOS/tool")).isFile());
    if (!systemResolves.isEmpty()) {
        // What the system itself makes of the link, as the staging folder holds it.
        const QByteArray link = QFile::encodeName(staged.item() + QLatin1Char('/') + systemResolves);
        const int fd = ::open(link.constData(), O_RDONLY);
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(fd >= 0, refusal.isEmpty());
        if (fd < 0)
            QCOMPARE(error, ELOOP);
    }
}

void TestStagedArchive::whoseFault_data()
{
    QTest::addColumn<Archive>("archive");
    QTest::addColumn<InTheWay>("inTheWay");
    QTest::addColumn<StagedArchive::Outcome>("outcome");
    QTest::addColumn<QString>("reason"); // in the debug log

    using Outcome = StagedArchive::Outcome;
    const auto big = [] { return item().file("Main.app/Contents/big", QByteArray(256 * 1024, 'b')); };
    // Its own faults: the same archive is refused again, whatever the disk.
    QTest::newRow("a damaged entry") << Archive([] { return item().file("Main.app/x", "x").wrongCrc(); })
                                     << InTheWay::Nothing << Outcome::Refused << "the unpacker failed";
    QTest::newRow("a damaged entry, and a write that fails")
        << Archive([big] { return big().wrongCrc(); }) << InTheWay::FileSizeLimit << Outcome::Refused
        << "the unpacker failed";
    // Names the unpacker cannot write, though the archive tests sound.
    QTest::newRow("a file below a file")
        << Archive([] { return item().file("Main.app/f", "f").file("Main.app/f/x", "x"); }) << InTheWay::Nothing
        << Outcome::Refused << "a name lies below a file";
    QTest::newRow("a name level no volume takes")
        << Archive([] { return item().file("Main.app/" + QByteArray(256, 'x'), "x"); }) << InTheWay::Nothing
        << Outcome::Refused << "a name has a level longer than a volume takes";
    QTest::newRow("a name too long for where it unpacks")
        << Archive([] {
               QByteArray deep = "Main.app";
               for (int level = 0; level < 22; ++level)
                   deep += '/' + QByteArray(200, 'd');
               return item().file(deep + "/x", "x");
           })
        << InTheWay::Nothing << Outcome::Refused << "a name is too long for the place it unpacks to";
    QTest::newRow("a name of its own fault, and more declared than any disk takes")
        << Archive([] { return item().file("Main.app/a\x01", "x").declareSize(quint64(1) << 50); })
        << InTheWay::Nothing << Outcome::Refused << "a name holds a control character";
    // The disk's: the same archive unpacks once that is mended.
    QTest::newRow("more declared than the disk takes")
        << Archive([] { return item().file("Main.app/big", "b").declareSize(quint64(1) << 50); })
        << InTheWay::Nothing << Outcome::DiskFailed << "more than the disk can take";
    QTest::newRow("a write that fails") << Archive(big) << InTheWay::FileSizeLimit << Outcome::DiskFailed
                                        << "the unpacker failed to write";
    QTest::newRow("no staging folder") << Archive(item) << InTheWay::FileAboveStaging << Outcome::DiskFailed
                                       << "no empty staging folder";
    QTest::newRow("an archive that cannot be read") << Archive(item) << InTheWay::FolderForArchive
                                                    << Outcome::DiskFailed << "it cannot be read";
}

void TestStagedArchive::whoseFault()
{
    QFETCH(Archive, archive);
    QFETCH(InTheWay, inTheWay);
    QFETCH(StagedArchive::Outcome, outcome);
    QFETCH(QString, reason);

    QTemporaryDir updates;
    const QString archivePath = updates.filePath(QStringLiteral("Main.app.zip"));
    if (inTheWay == InTheWay::FolderForArchive)
        QVERIFY(QDir().mkpath(archivePath));
    else
        QVERIFY(archive().write(archivePath));
    QString staging = updates.filePath(UpdatesFolder::kStagingFolderName);
    if (inTheWay == InTheWay::FileAboveStaging) {
        QFile blocker(updates.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        staging = blocker.fileName() + QLatin1Char('/') + UpdatesFolder::kStagingFolderName;
    }
    std::optional<FileSizeLimit> limit;
    if (inTheWay == InTheWay::FileSizeLimit)
        limit.emplace(64 * 1024);
    LogCapture log;

    StagedArchive staged(archivePath, staging, {});
    const StagedArchive::Outcome unpacked = staged.unpack();
    limit.reset();
    const QStringList reasons = log.lines().filter(QStringLiteral("refused"));
    QCOMPARE(unpacked, outcome);
    QVERIFY2(!reasons.filter(reason).isEmpty(), qPrintable(reasons.join(QLatin1Char('\n'))));
}

KOLVI_TEST_MAIN(TestStagedArchive)
#include "tst_stagedarchive.moc"
