#include "core/App.h"
#include "platform/BackgroundDigest.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>

namespace {
QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}
} // namespace

// The download's digest, computed on its own thread.
class TestBackgroundDigest : public QObject {
    Q_OBJECT
private slots:
    void digestOfEverythingAdded();
    void eitherThreadInOrder_data();
    void eitherThreadInOrder();
    void resetStartsAnew();
    void destroyedWhileDigesting();
};

void TestBackgroundDigest::digestOfEverythingAdded()
{
    BackgroundDigest digest;
    QCOMPARE(digest.hexResult(), md5Hex({}));

    // More than may wait at once, in pieces of every size up to one larger
    // than the limit.
    QByteArray all;
    for (const qint64 size : {qint64(1), qint64(65536), BackgroundDigest::kMaxQueued - 3, qint64(4096),
                              BackgroundDigest::kMaxQueued + 1, qint64(7)}) {
        const QByteArray piece(size, char('a' + all.size() % 26));
        digest.add(piece);
        all += piece;
    }
    QCOMPARE(digest.hexResult(), md5Hex(all));
    // The result starts the next digest empty.
    digest.add("abc");
    QCOMPARE(digest.hexResult(), md5Hex("abc"));
}

void TestBackgroundDigest::eitherThreadInOrder_data()
{
    // The sizes of the pieces of one body, on either side of the limit up to
    // which the calling thread digests.
    QTest::addColumn<QList<qint64>>("pieces");
    const qint64 limit = BackgroundDigest::kInlineLimit;
    QTest::newRow("small body, calling thread only") << QList<qint64>{100, 4096, 3};
    QTest::newRow("exactly the limit") << QList<qint64>{limit - 10, 10};
    QTest::newRow("one byte past the limit") << QList<qint64>{limit - 10, 11};
    QTest::newRow("first piece past the limit") << QList<qint64>{limit + 1, 5};
    QTest::newRow("handed over, then many pieces") << QList<qint64>{65536, 65536, 65536, 65536, 65536, 65536, 7};
    // The thread wakes only once a batch waits, or when it is needed sooner.
    const qint64 batch = BackgroundDigest::kWakeBatch;
    QTest::newRow("past the wake-up batch, then smaller pieces") << QList<qint64>{limit + 1, batch, 65536, 3};
    QTest::newRow("below the wake-up batch, then a piece that needs room")
        << QList<qint64>{limit + 1, BackgroundDigest::kMaxQueued};
}

void TestBackgroundDigest::eitherThreadInOrder()
{
    QFETCH(QList<qint64>, pieces);
    BackgroundDigest digest;
    for (int round = 0; round < 3; ++round) {
        QByteArray all;
        for (const qint64 size : std::as_const(pieces)) {
            // Every piece different, so that order matters.
            QByteArray piece(size, char('a' + (all.size() + round) % 26));
            piece[0] = char(all.size() % 251);
            digest.add(piece);
            all += piece;
        }
        QCOMPARE(digest.hexResult(), md5Hex(all));
        // Dropped halfway, on whichever thread it was.
        for (const qint64 size : std::as_const(pieces))
            digest.add(QByteArray(size, 'z'));
        digest.reset();
    }
    digest.add("tail");
    QCOMPARE(digest.hexResult(), md5Hex("tail"));
}

void TestBackgroundDigest::resetStartsAnew()
{
    BackgroundDigest digest;
    for (int round = 0; round < 50; ++round) {
        // Dropped while the thread may be in the middle of it.
        digest.add(QByteArray(4 * 1024 * 1024, 'x'));
        digest.add(QByteArray(1024, 'y'));
        digest.reset();
        digest.add("body");
        QCOMPARE(digest.hexResult(), md5Hex("body"));
    }
}

void TestBackgroundDigest::destroyedWhileDigesting()
{
    // A download given up with pieces still waiting: the object goes while
    // its thread may be in the middle of one.
    for (int round = 0; round < 50; ++round) {
        BackgroundDigest digest;
        digest.add(QByteArray(4 * 1024 * 1024, 'x'));
        digest.add(QByteArray(1024, 'y'));
    }
}

KOLVI_TEST_MAIN(TestBackgroundDigest)
#include "tst_backgrounddigest.moc"
