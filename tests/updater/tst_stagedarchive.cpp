#include "core/App.h"
#include "core/UpdatesFolder.h"
#include "platform/fs/Volume.h"
#include "updater/StagedArchive.h"
#include "support/TestSupport.h"
#include "support/ZipWriter.h"

#include <QTemporaryDir>

#include <functional>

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

} // namespace

Q_DECLARE_METATYPE(ZipEntry)
Q_DECLARE_METATYPE(Volume::Names)
Q_DECLARE_METATYPE(Archive)

// The judgement of an archive before anything of it is installed: its
// listing, then what unzip really made of it.
class TestStagedArchive : public QObject {
    Q_OBJECT
private slots:
    void listing_data();
    void listing();
    void staged_data();
    void staged();
};

void TestStagedArchive::listing_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<Volume::Names>("names");
    QTest::addColumn<QString>("refusal"); // empty when the listing may be unpacked

    const auto row = [](const char *name, const QList<ZipEntry> &entries, const QString &refusal,
                        const Volume::Names &names = kExact, qint64 freeBytes = kPlentyFree) {
        QTest::newRow(name) << entries << freeBytes << names << refusal;
    };
    const QString control = QStringLiteral("a name holds a control character");
    const QString backslash = QStringLiteral("a name holds a backslash");
    const QString absolute = QStringLiteral("a name is absolute");
    const QString climbs = QStringLiteral("a name climbs out");
    const QString belowLink = QStringLiteral("a name lies below a link");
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

    // A file packed below a link is written wherever the link leads.
    row("a file right below a link", {link("l"), file("l/x")}, belowLink);
    row("a file three levels below a link", {link("l"), file("l/a/b/x")}, belowLink);
    row("a file below a link three levels down", {link("a/b/c/l"), file("a/b/c/l/x")}, belowLink);
    row("a file below a link, listed first", {file("a/l/b/x"), link("a/l")}, belowLink);
    row("a link named by its Unicode name", {unicode(link("plain"), "l"), file("l/x")}, belowLink);
    row("a name that only starts like a link", {link("a/l"), file("a/lx/y"), file("a/l.x")}, {});
    row("a link below a link's name in other letters", {link("L"), file("l/x")}, belowLink, kLetterCaseIgnored);
    row("other letters where they count", {link("L"), file("l/x")}, {});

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
    row("declaring just what fits", {file("a", 6 * kMiB), file("b", 4 * kMiB)}, {}, kExact, free);
    row("declaring a byte more than fits", {file("a", 6 * kMiB), file("b", 4 * kMiB + 1)}, tooBig, kExact, free);
    row("declaring nothing where nothing fits", {file("a", 0)}, {}, kExact, Volume::kReserveBytes);
    row("declaring a byte where nothing fits", {file("a", 1)}, tooBig, kExact, Volume::kReserveBytes);
    row("declarations that overflow when added", {file("a", ~quint64(0)), file("b", 2)}, tooBig);
    row("free space unknown", {file("a", quint64(1) << 50)}, {}, kExact, -1);
}

void TestStagedArchive::listing()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(qint64, freeBytes);
    QFETCH(Volume::Names, names);
    QFETCH(QString, refusal);

    const std::optional<QString> refused = StagedArchive::listingRefusal(entries, freeBytes, names);
    if (refusal.isEmpty())
        QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
    else
        QVERIFY2(refused && refused->contains(refusal), qPrintable(refused.value_or(QStringLiteral("accepted"))));
}

void TestStagedArchive::staged_data()
{
    QTest::addColumn<Archive>("archive");
    QTest::addColumn<QString>("refusal"); // empty when the archive is installed

    const QString out = QStringLiteral("a link leads out of its item");
    const auto row = [](const char *name, Archive archive, const QString &refusal) {
        QTest::newRow(name) << archive << refusal;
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
}

void TestStagedArchive::staged()
{
    QFETCH(Archive, archive);
    QFETCH(QString, refusal);

    QTemporaryDir updates;
    const QString archivePath = updates.filePath(QStringLiteral("Main.app.zip"));
    QVERIFY(archive().write(archivePath));
    LogCapture log;

    StagedArchive staged(archivePath, updates.filePath(UpdatesFolder::kStagingFolderName), {});
    const bool unpacked = staged.unpack();
    const QStringList reasons = log.lines().filter(QStringLiteral("refused"));
    QVERIFY2(unpacked == refusal.isEmpty(), qPrintable(reasons.join(QLatin1Char('\n'))));
    if (!unpacked)
        QVERIFY2(!reasons.filter(refusal).isEmpty(), qPrintable(reasons.join(QLatin1Char('\n'))));
    else
        QVERIFY(QFileInfo(staged.item() + QStringLiteral("/Contents/MacOS/tool")).isFile());
}

KOLVI_TEST_MAIN(TestStagedArchive)
#include "tst_stagedarchive.moc"
