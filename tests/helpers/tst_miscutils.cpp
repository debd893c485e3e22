/*
 * Checks the MiscUtils helpers: texts for sizes and durations, zero padding, MD5 digests of files,
 * turning an XML element into a dictionary, and the macOS version and serial number. Digests are
 * checked against QCryptographicHash and compared through FileList::sameDigest. FakeTools stands
 * in for sw_vers and ioreg, supplying their output and exit status and recording their arguments.
 * StandInTools replaces awk with a script, so the ioreg–awk pipeline can be made to fail at its
 * last command.
 */
#include "core/App.h"
#include "core/MiscUtils.h"
#include "platform/run/UnexpectedError.h"
#include "platform/formats/Xml.h"
#include "support/TestSupport.h"
#include "core/FileList.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace TestSupport;

namespace {

// One ioreg line carrying the serial property. It is used alone, doubled, and with a failing awk.
const QString kSerialLine = QStringLiteral("    |   \"IOPlatformSerialNumber\" = \"C02XK1ABJG5J\"\n");

} // namespace

// Digests, the macOS version and serial number, and the texts for sizes and
// durations.
class TestMiscUtils : public QObject {
    Q_OBJECT
private slots:
    void formatFileSize_data();
    void formatFileSize();
    void formatFileSizeExtremes();
    void secondsToTime_data();
    void secondsToTime();
    void padZero_data();
    void padZero();

    void md5File_data();
    void md5File();
    void md5FileUnreadableIsUnexpected();

    void xmlToDictionary();

    void osxVersion_data();
    void osxVersion();
    void osxSerial();
    void osxSerialFailingPipeline();
};

void TestMiscUtils::formatFileSize_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("expected");
    // Each step up divides by 1024 and cuts the fraction: 1536/1024 = 1.5 gives 1 KB, and 1048575
    // gives 1023 KB. GB is the largest unit, so 2199023255552 shows as 2048 GB.
    QTest::newRow("0") << qint64(0) << "0 Byte";
    QTest::newRow("1") << qint64(1) << "1 Byte";
    QTest::newRow("1023") << qint64(1023) << "1023 Byte";
    QTest::newRow("1024") << qint64(1024) << "1 KB";
    QTest::newRow("1536 truncated") << qint64(1536) << "1 KB";
    QTest::newRow("1048575") << qint64(1048575) << "1023 KB";
    QTest::newRow("1048576") << qint64(1048576) << "1 MB";
    QTest::newRow("1073741823") << qint64(1073741823) << "1023 MB";
    QTest::newRow("1073741824") << qint64(1073741824) << "1 GB";
    QTest::newRow("5368709120") << qint64(5368709120) << "5 GB";
    QTest::newRow("2 TB stays in GB") << qint64(2199023255552) << "2048 GB";
}

void TestMiscUtils::formatFileSize()
{
    QFETCH(qint64, count);
    QFETCH(QString, expected);
    QCOMPARE(MiscUtils::formatFileSize(count), expected);
    // The unsigned overload must give the same text for every row.
    QCOMPARE(MiscUtils::formatFileSize(quint64(count)), expected);
}

void TestMiscUtils::formatFileSizeExtremes()
{
    // The expected values are exactly 2^34 and 2^33, one above what whole-number division of
    // 2^64−1 and 2^63−1 by 2^30 would give.
    QCOMPARE(MiscUtils::formatFileSize(std::numeric_limits<quint64>::max()), QStringLiteral("17179869184 GB"));
    QCOMPARE(MiscUtils::formatFileSize(std::numeric_limits<qint64>::max()), QStringLiteral("8589934592 GB"));
    // A negative count shows as itself, not as its bit pattern read unsigned.
    QCOMPARE(MiscUtils::formatFileSize(qint64(-5)), QStringLiteral("-5 Byte"));
}

void TestMiscUtils::secondsToTime_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    // Seconds always show as two digits, and minutes appear only when they are not zero. So 3600
    // gives "01:00", and 3605 gives "01:05", the same as 65.
    QTest::newRow("0") << qint64(0) << "00";
    QTest::newRow("7") << qint64(7) << "07";
    QTest::newRow("65") << qint64(65) << "01:05";
    QTest::newRow("3599") << qint64(3599) << "59:59";
    QTest::newRow("3600") << qint64(3600) << "01:00";
    QTest::newRow("3605 leaves zero minutes out") << qint64(3605) << "01:05";
    QTest::newRow("3665") << qint64(3665) << "01:01:05";
    QTest::newRow("86399") << qint64(86399) << "23:59:59";
    // 100 hours pads to two digits and is cut to "00". The minutes are zero and are left out,
    // which gives "00:00".
    QTest::newRow("360000: 100 hours cut") << qint64(360000) << "00:00";
}

void TestMiscUtils::secondsToTime()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(MiscUtils::SecondsToTime(seconds), expected);
}

void TestMiscUtils::padZero_data()
{
    QTest::addColumn<qint64>("number");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<QString>("expected");
    // Only the last width digits are kept (123 at width 2 gives "23"), and at most one zero is
    // added: 5 at width 3 gives "05".
    QTest::newRow("7/2") << qint64(7) << qint64(2) << "07";
    QTest::newRow("42/2") << qint64(42) << qint64(2) << "42";
    QTest::newRow("123/2 cut") << qint64(123) << qint64(2) << "23";
    QTest::newRow("5/3 one zero only") << qint64(5) << qint64(3) << "05";
    QTest::newRow("0/2") << qint64(0) << qint64(2) << "00";
}

void TestMiscUtils::padZero()
{
    QFETCH(qint64, number);
    QFETCH(qint64, width);
    QFETCH(QString, expected);
    QCOMPARE(MiscUtils::PadZero(number, width), expected);
}

void TestMiscUtils::md5File_data()
{
    QTest::addColumn<int>("size");
    // The sizes fall on either side of the 1000000-byte chunk the row names refer to, and one
    // spans several chunks.
    QTest::newRow("empty") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("one byte short of a chunk") << 999999;
    QTest::newRow("exactly one chunk") << 1000000;
    QTest::newRow("one byte over a chunk") << 1000001;
    QTest::newRow("several chunks") << 3500007;
}

void TestMiscUtils::md5File()
{
    QFETCH(int, size);
    QByteArray data(size, Qt::Uninitialized);
    // The generator is seeded with the size, so each row hashes the same bytes on every run.
    QRandomGenerator generator(size);
    for (char &byte : data)
        byte = char(generator.bounded(256));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();

    const QString digest = MiscUtils::md5File(QFileInfo(path));
    const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
    QCOMPARE(digest, QString::fromLatin1(expected));
    // The digest is 32 hex digits, all lowercase.
    QCOMPARE(digest.size(), 32);
    QCOMPARE(digest, digest.toLower());
    // File lists may write their digests in capitals; they compare equal.
    QVERIFY(FileList::sameDigest(QString::fromLatin1(expected.toUpper()), digest));
    // Changing the last digit to X must make the digests differ, so sameDigest ignores only letter
    // case.
    QVERIFY(!FileList::sameDigest(QString::fromLatin1(expected.toUpper()).chopped(1) + 'X', digest));
    // The digest of zero bytes is checked against a fixed constant, not only against
    // QCryptographicHash.
    if (size == 0)
        QCOMPARE(digest, QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

void TestMiscUtils::md5FileUnreadableIsUnexpected()
{
    QTemporaryDir dir;
    // A file that does not exist throws instead of giving an empty digest.
    QVERIFY_THROWS_EXCEPTION(UnexpectedError,
                             MiscUtils::md5File(QFileInfo(dir.filePath(QStringLiteral("missing.bin")))));
    // A folder cannot be read as a file either.
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, MiscUtils::md5File(QFileInfo(dir.path())));
}

void TestMiscUtils::xmlToDictionary()
{
    Xml entry;
    // Each direct child's tag maps to its text. The repeated hash keeps the later value "cd", a
    // nested element flattens to its text "1", and an empty element gives "".
    QVERIFY(entry.LoadXml(QStringLiteral("<file><name>a/b.jar</name><hash>AB</hash><size>12</size>"
                                         "<hash>cd</hash><extra><x>1</x></extra><empty/></file>")));
    const QMap<QString, QString> expected{{"name", "a/b.jar"}, {"hash", "cd"}, {"size", "12"},
                                          {"extra", "1"}, {"empty", ""}};
    QCOMPARE(MiscUtils::xmlToDictionary(entry), expected);

    Xml leaf;
    QVERIFY(leaf.LoadXml(QStringLiteral("<file>text only</file>")));
    // An element with text but no children gives an empty dictionary.
    QVERIFY(MiscUtils::xmlToDictionary(leaf).isEmpty());
}

void TestMiscUtils::osxVersion_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    // The version follows the ProductVersion label, which is matched without regard to letter
    // case. At least one blank must follow the colon. A nonzero exit status empties the result
    // even when the output is good.
    QTest::newRow("tab after the label")
        << "ProductName:\tMac OS X\nProductVersion:\t10.13.6\nBuildVersion:\t17G65\n" << 0 << "10.13.6";
    QTest::newRow("blanks, other letter case") << "productversion:   10.7\n" << 0 << "10.7";
    QTest::newRow("no blank after the colon") << "ProductVersion:10.13.6\n" << 0 << "";
    QTest::newRow("no version line") << "ProductName:\tMac OS X\n" << 0 << "";
    QTest::newRow("nothing printed") << "" << 0 << "";
    QTest::newRow("failed") << "ProductVersion:\t10.13.6\n" << 1 << "";
}

void TestMiscUtils::osxVersion()
{
    QFETCH(QString, output);
    QFETCH(int, status);
    QFETCH(QString, expected);
    FakeTools tools;
    tools.setOutput(QStringLiteral("sw_vers"), output);
    tools.setStatus(QStringLiteral("sw_vers"), status);
    QCOMPARE(MiscUtils::getOSXVersion(), expected);
    // sw_vers must run exactly once, with no arguments.
    QCOMPARE(tools.calls(QStringLiteral("sw_vers")), QList<QStringList>{QStringList()});
}

void TestMiscUtils::osxSerial()
{
    FakeTools tools;
    tools.setOutput(QStringLiteral("ioreg"),
                    QStringLiteral("+-o Root  <class IORegistryEntry>\n") + kSerialLine
                        + QStringLiteral("    |   \"IOPlatformUUID\" = \"0000\"\n"));
    // The awk program's line feed is part of the answer.
    QCOMPARE(MiscUtils::getOSXSerial(), QStringLiteral("C02XK1ABJG5J\n"));
    // ioreg must run exactly once, with -l as its only argument.
    QCOMPARE(tools.calls(QStringLiteral("ioreg")), QList<QStringList>{{QStringLiteral("-l")}});

    // Every matching line adds its serial and a line feed to the result.
    tools.setOutput(QStringLiteral("ioreg"), kSerialLine + kSerialLine);
    QCOMPARE(MiscUtils::getOSXSerial(), QStringLiteral("C02XK1ABJG5J\nC02XK1ABJG5J\n"));

    // Output without a matching line gives an empty string.
    tools.setOutput(QStringLiteral("ioreg"), QStringLiteral("+-o Root\n"));
    QCOMPARE(MiscUtils::getOSXSerial(), QString());
}

void TestMiscUtils::osxSerialFailingPipeline()
{
    // The pipeline's status is that of its last command.
    StandInTools tools;
    tools.add(QStringLiteral("awk"), "echo C02XK1ABJG5J\nexit 2\n");

    FakeTools fakes;
    fakes.setOutput(QStringLiteral("ioreg"), kSerialLine);
    // The serial printed by the failing awk is discarded, and the result is empty.
    QCOMPARE(MiscUtils::getOSXSerial(), QString());
}

KOLVI_TEST_MAIN(TestMiscUtils)
#include "tst_miscutils.moc"
