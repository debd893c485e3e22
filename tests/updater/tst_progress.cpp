/*
 * Tests the static Progress helpers with QTest tables: percent over signed and unsigned byte
 * counts, estimate from elapsed seconds and byte counts, and the status lines built from them.
 * Each _data method fills columns that its matching slot fetches by name, so the names and types
 * on both sides must agree.
 */
#include "core/App.h"
#include "support/TestSupport.h"
#include "updater/Progress.h"

// These declarations let addColumn and QFETCH carry optional values in table rows.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<Progress::Estimate>)

namespace {
// Kept as qint64 so that 3 * kGiB and 4 * kGiB pass 32 bits without overflowing.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;
} // namespace

// The download phase's progress arithmetic and texts.
class TestProgress : public QObject {
    Q_OBJECT
private slots:
    void percent_data();
    void percent();
    void estimate_data();
    void estimate();
    void texts();
};

void TestProgress::percent_data()
{
    QTest::addColumn<qint64>("part");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<std::optional<qint64>>("expected");

    QTest::newRow("none yet") << qint64(0) << qint64(500) << std::optional<qint64>(0);
    // 2 * 100 / 3 is 66.67, and 66 is expected, so integer division drops the fraction.
    QTest::newRow("truncated, not rounded") << qint64(2) << qint64(3) << std::optional<qint64>(66);
    QTest::newRow("whole") << qint64(500) << qint64(500) << std::optional<qint64>(100);
    QTest::newRow("more than announced") << qint64(750) << qint64(500) << std::optional<qint64>(150);
    QTest::newRow("beyond 32 bits") << 3 * kGiB << 4 * kGiB << std::optional<qint64>(75);
    // A zero total gives an empty optional rather than a division by zero.
    QTest::newRow("zero total") << qint64(0) << qint64(0) << std::optional<qint64>();
    QTest::newRow("bytes and zero total") << qint64(10) << qint64(0) << std::optional<qint64>();
}

void TestProgress::percent()
{
    QFETCH(qint64, part);
    QFETCH(qint64, total);
    QFETCH(std::optional<qint64>, expected);

    QCOMPARE(Progress::percent(part, total), expected);
    // The same rows go through the unsigned overload, so both overloads must agree.
    QCOMPARE(Progress::percent(quint64(part), quint64(total)), expected);
}

void TestProgress::estimate_data()
{
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<quint64>("downloaded");
    QTest::addColumn<quint64>("expected");
    QTest::addColumn<std::optional<Progress::Estimate>>("estimate");

    // Builds an expected estimate from elapsed seconds, estimated total, remaining seconds and
    // speed, in the struct's field order.
    const auto shown = [](qint64 elapsed, qint64 total, qint64 remaining, qint64 speed) {
        return std::optional<Progress::Estimate>(Progress::Estimate{elapsed, total, remaining, speed});
    };
    // Elapsed time is cut to whole seconds, and at 10 of them no estimate is given.
    QTest::newRow("10.9 s: 10 whole seconds")
        << 10.9 << quint64(1000) << quint64(4000) << std::optional<Progress::Estimate>();
    // Here 1000 of 4000 bytes in 11 s gives 44 s total (11 * 4000 / 1000), 33 s remaining and 1000
    // / 11 = 90 bytes per second.
    QTest::newRow("11.0 s") << 11.0 << quint64(1000) << quint64(4000) << shown(11, 44, 33, 90);
    QTest::newRow("truncated quotients") << 11.5 << quint64(3000) << quint64(4000) << shown(11, 14, 3, 272);
    // Downloading more than expected makes the total 20 * 4000 / 6000 = 13 s, so the remaining
    // time is -7 s.
    QTest::newRow("more than announced") << 20.0 << quint64(6000) << quint64(4000) << shown(20, 13, -7, 300);
    QTest::newRow("nothing downloaded yet")
        << 30.0 << quint64(0) << quint64(4000) << std::optional<Progress::Estimate>();
    QTest::newRow("zero expected") << 12.0 << quint64(600) << quint64(0) << shown(12, 0, -12, 50);
    QTest::newRow("beyond 32 bits") << 100.0 << 2 * quint64(kGiB) << 4 * quint64(kGiB)
                                    << shown(100, 200, 100, 2 * kGiB / 100);
}

void TestProgress::estimate()
{
    QFETCH(double, elapsed);
    QFETCH(quint64, downloaded);
    QFETCH(quint64, expected);
    QFETCH(std::optional<Progress::Estimate>, estimate);

    const auto result = Progress::estimate(elapsed, downloaded, expected);
    // Presence is compared first, and the fields are read only when both optionals hold a value.
    QCOMPARE(result.has_value(), estimate.has_value());
    if (!result)
        return;
    QCOMPARE(result->elapsed, estimate->elapsed);
    QCOMPARE(result->estimatedTotal, estimate->estimatedTotal);
    QCOMPARE(result->remaining, estimate->remaining);
    QCOMPARE(result->speed, estimate->speed);
}

void TestProgress::texts()
{
    // 2048 bytes is shown as 2 KB, and with no estimate the line has no speed suffix.
    QCOMPARE(Progress::downloadLine(1, 1, 0, 2048, std::nullopt), QStringLiteral("Scaricamento 1 di 1 files (0 Byte di 2 KB)"));
    QCOMPARE(Progress::downloadLine(3, 5, 3 * 1024 * 1024, 10 * 1024 * 1024, Progress::Estimate{12, 40, 28, 512 * 1024}),
             QStringLiteral("Scaricamento 3 di 5 files (3 MB di 10 MB) - 512 KB/s"));
    // 1500 bytes is shown as 1 KB, so the conversion to units truncates.
    QCOMPARE(Progress::fileLine(QStringLiteral("a b.jar"), 1500, 4 * 1024 * 1024),
             QStringLiteral("Download: a b.jar (1 KB di 4 MB)"));
    // A file name is shown as it is, never taken for a placeholder.
    QCOMPARE(Progress::fileLine(QStringLiteral("{total}.txt"), 0, 10), QStringLiteral("Download: {total}.txt (0 Byte di 10 Byte)"));
    // 75 s reads 01:15, 3785 s reads 01:03:05 and 3710 s reads 01:01:50.
    QCOMPARE(Progress::estimateText(Progress::Estimate{75, 3785, 3710, 1}),
             QStringLiteral("Tempo trascorso: 01:15, Tempo stimato di completamento operazione 01:03:05, "
                            "Tempo stimato rimanente: 01:01:50\n      "));
}

KOLVI_TEST_MAIN(TestProgress)
#include "tst_progress.moc"
