#include "core/App.h"
#include "platform/formats/BackgroundDigest.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// A wait on the digest thread that never returns cannot fail a test by
// itself: the suite would hang until CTest gives up on it minutes later.
// While it lives, this ends the process with a message once `limit` has
// passed; nothing can return from the stuck wait to fail the test normally.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit = 10s)
        : m_row(QTest::currentDataTag() ? QByteArray(QTest::currentDataTag()) : QByteArray())
        , m_thread([this, limit] {
            std::unique_lock lock(m_mutex);
            if (!m_disarmed.wait_for(lock, limit, [this] { return m_done; }))
                qFatal("still waiting for the digest thread after %lld s, row \"%s\": it is stuck",
                       qlonglong(limit.count()), m_row.constData());
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_disarmed.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    const QByteArray m_row;
    std::mutex m_mutex;
    std::condition_variable m_disarmed;
    bool m_done = false;
    std::thread m_thread;
};

// A file written the way a download writes it, each piece told to the
// digest once it is in the file.
class WrittenFile {
public:
    WrittenFile()
        : m_path(m_dir.filePath(QStringLiteral("body")))
        , m_fd(::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
    {
    }
    ~WrittenFile() { closeOwnDescriptor(); }
    WrittenFile(const WrittenFile &) = delete;
    WrittenFile &operator=(const WrittenFile &) = delete;

    QString path() const { return m_path; }
    // Empties the file and starts a digest of it.
    [[nodiscard]] bool startAnew(BackgroundDigest &digest)
    {
        m_written.clear();
        return ::ftruncate(m_fd, 0) == 0 && ::lseek(m_fd, 0, SEEK_SET) == 0 && digest.start(m_fd);
    }
    [[nodiscard]] bool write(BackgroundDigest &digest, const QByteArray &bytes)
    {
        if (::write(m_fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
            return false;
        m_written += bytes;
        digest.add(bytes.size());
        return true;
    }
    // What a digest of everything written since the start gives.
    QByteArray expected() const { return md5Hex(m_written); }
    const QByteArray &written() const { return m_written; }
    void closeOwnDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_fd;
    QByteArray m_written;
};

// A piece of `size` bytes unlike its neighbours, so that order matters.
QByteArray piece(qint64 size, qint64 at)
{
    QByteArray bytes(size, char('a' + at % 26));
    if (size > 0)
        bytes[0] = char(at % 251);
    return bytes;
}

} // namespace

// The download's digest, read back from the file on its own thread.
class TestBackgroundDigest : public QObject {
    Q_OBJECT
private slots:
    void digestOfEverythingWritten();
    void eitherThreadInOrder_data();
    void eitherThreadInOrder();
    void whatLiesInTheFile_data();
    void whatLiesInTheFile();
    void resetStartsAnew();
    void destroyedWhileDigesting();
};

void TestBackgroundDigest::digestOfEverythingWritten()
{
    const Watchdog watchdog;
    WrittenFile file;
    BackgroundDigest digest;
    QVERIFY(file.startAnew(digest));
    QCOMPARE(digest.hexResult(), md5Hex({}));

    // Further ahead of the thread than it may fall behind, in pieces of every
    // size up to one larger than that.
    QVERIFY(file.startAnew(digest));
    for (const qint64 size : {qint64(1), qint64(65536), BackgroundDigest::kMaxBehind - 3, qint64(4096),
                              BackgroundDigest::kMaxBehind + 1, qint64(7)})
        QVERIFY(file.write(digest, piece(size, file.written().size())));
    QCOMPARE(digest.hexResult(), file.expected());

    // The digest reads through a descriptor of its own: the writer may close
    // its one before the small body is read back.
    WrittenFile closed;
    QVERIFY(closed.startAnew(digest));
    QVERIFY(closed.write(digest, "abc"));
    closed.closeOwnDescriptor();
    QCOMPARE(digest.hexResult(), md5Hex("abc"));
}

void TestBackgroundDigest::eitherThreadInOrder_data()
{
    // The sizes of the pieces of one body, on either side of the size up to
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
    QTest::newRow("below the wake-up batch, then a piece that needs the thread to catch up")
        << QList<qint64>{limit + 1, BackgroundDigest::kMaxBehind};
}

void TestBackgroundDigest::eitherThreadInOrder()
{
    QFETCH(QList<qint64>, pieces);
    const Watchdog watchdog;
    WrittenFile file;
    BackgroundDigest digest;
    for (int round = 0; round < 3; ++round) {
        QVERIFY(file.startAnew(digest));
        for (const qint64 size : std::as_const(pieces))
            QVERIFY(file.write(digest, piece(size, file.written().size() + round)));
        QCOMPARE(digest.hexResult(), file.expected());
        // Dropped halfway, on whichever thread it was.
        QVERIFY(file.startAnew(digest));
        for (const qint64 size : std::as_const(pieces))
            QVERIFY(file.write(digest, QByteArray(size, 'z')));
        digest.reset();
    }
    QVERIFY(file.startAnew(digest));
    QVERIFY(file.write(digest, "tail"));
    QCOMPARE(digest.hexResult(), md5Hex("tail"));
}

void TestBackgroundDigest::whatLiesInTheFile_data()
{
    // Someone else changes the file after it was written and before the
    // digest read it back: the digest is of what the file then holds, and a
    // file cut short gives none.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("cutShort");

    // Below the wake-up batch the thread reads nothing before the result is
    // asked for, so the change is always in time.
    const qint64 large = BackgroundDigest::kInlineLimit + 1000;
    QTest::newRow("small body, a byte changed") << qint64(1000) << false;
    QTest::newRow("small body, cut short") << qint64(1000) << true;
    QTest::newRow("body for the thread, a byte changed") << large << false;
    QTest::newRow("body for the thread, cut short") << large << true;
}

void TestBackgroundDigest::whatLiesInTheFile()
{
    QFETCH(qint64, size);
    QFETCH(bool, cutShort);
    const Watchdog watchdog;
    WrittenFile file;
    BackgroundDigest digest;
    QVERIFY(file.startAnew(digest));
    QVERIFY(file.write(digest, piece(size / 2, 0)));
    QVERIFY(file.write(digest, piece(size - size / 2, 1)));

    QFile other(file.path());
    QVERIFY(other.open(QIODevice::ReadWrite));
    if (cutShort) {
        QVERIFY(other.resize(size - 1));
    } else {
        QVERIFY(other.seek(size / 3));
        QVERIFY(other.putChar('#'));
    }
    other.close();
    QVERIFY(other.open(QIODevice::ReadOnly));
    const QByteArray onDisk = other.readAll();
    QVERIFY(onDisk != file.written());

    QCOMPARE(digest.hexResult(), cutShort ? QByteArray() : md5Hex(onDisk));
}

void TestBackgroundDigest::resetStartsAnew()
{
    const Watchdog watchdog;
    WrittenFile file;
    BackgroundDigest digest;
    for (int round = 0; round < 20; ++round) {
        // Dropped while the thread may be in the middle of it.
        QVERIFY(file.startAnew(digest));
        QVERIFY(file.write(digest, QByteArray(4 * 1024 * 1024, 'x')));
        QVERIFY(file.write(digest, QByteArray(1024, 'y')));
        digest.reset();
        QVERIFY(file.startAnew(digest));
        QVERIFY(file.write(digest, "body"));
        QCOMPARE(digest.hexResult(), md5Hex("body"));
    }
}

void TestBackgroundDigest::destroyedWhileDigesting()
{
    // A download given up while the thread may be in the middle of reading
    // it back: the object goes, after the writer's own descriptor.
    const Watchdog watchdog;
    for (int round = 0; round < 20; ++round) {
        WrittenFile file;
        BackgroundDigest digest;
        QVERIFY(file.startAnew(digest));
        QVERIFY(file.write(digest, QByteArray(4 * 1024 * 1024, 'x')));
        QVERIFY(file.write(digest, QByteArray(1024, 'y')));
        file.closeOwnDescriptor();
    }
}

KOLVI_TEST_MAIN(TestBackgroundDigest)
#include "tst_backgrounddigest.moc"
