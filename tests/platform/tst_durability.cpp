#include "core/App.h"
#include "platform/fs/Durability.h"
#include "platform/fs/WholeFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Syncs: their order around a whole-file rename, what a failed one leaves,
// and what the run's pending writes sync.
class TestDurability : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void wholeFileSyncs_data();
    void wholeFileSyncs();
    void pendingWritesOneVolumeSync();
    void pendingWritesEachItemOnItsOwn();
    void failedSyncLeavesWritesPending_data();
    void failedSyncLeavesWritesPending();

private:
    // Every sync from now on is recorded; the one told as `refused` fails.
    void recordSyncs(const QString &refused = QString());
    // Files, folders and links of an update, beside a folder that links
    // lead to and nothing may sync.
    void makeTree();
    void addTree(Durability::PendingWrites &writes) const;
    QStringList treeSyncs() const;
    QString root(const QString &relative = QString()) const
    {
        const QString folder = m_dir->filePath(QStringLiteral("root"));
        return relative.isEmpty() ? folder : folder + QLatin1Char('/') + relative;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_syncs;
};

void TestDurability::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_syncs.clear();
}

void TestDurability::cleanup()
{
    Durability::setHookForTesting({});
    Durability::setVolumeSyncForTesting(true);
    m_dir.reset();
}

void TestDurability::recordSyncs(const QString &refused)
{
    m_syncs.clear();
    Durability::setHookForTesting([this, refused](const QString &event) {
        m_syncs << event;
        return event != refused;
    });
}

void TestDurability::wholeFileSyncs_data()
{
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QString>("refused"); // "file", "folder" or none
    QTest::addColumn<bool>("written");
    QTest::addColumn<QByteArray>("left"); // what the file holds afterwards

    QTest::newRow("both syncs made") << false << QString() << true << QByteArray("new");
    QTest::newRow("copied, both syncs made") << true << QString() << true << QByteArray("new");
    // The file's data never reached the disk: it must not take the name.
    QTest::newRow("file sync refused") << false << "file" << false << QByteArray("old");
    QTest::newRow("copied, file sync refused") << true << "file" << false << QByteArray("old");
    // Renamed already, but the new name may not survive a power cut: told.
    QTest::newRow("folder sync refused") << false << "folder" << false << QByteArray("new");
}

void TestDurability::wholeFileSyncs()
{
    QFETCH(bool, copy);
    QFETCH(QString, refused);
    QFETCH(bool, written);
    QFETCH(QByteArray, left);
    const QString folder = m_dir->path();
    const QString path = m_dir->filePath(QStringLiteral("build.txt"));
    const QString source = m_dir->filePath(QStringLiteral("source"));
    writeFile(path, "old");
    writeFile(source, "new");
    const QString fileSync = QStringLiteral("file ") + path + WholeFile::kPartialSuffix;
    const QString folderSync = QStringLiteral("folder ") + folder;

    // What the file holds when its folder is synced.
    QByteArray atFolderSync;
    Durability::setHookForTesting([&](const QString &event) {
        m_syncs << event;
        if (event == folderSync)
            atFolderSync = readFile(path);
        return refused.isEmpty() || !event.startsWith(refused + QLatin1Char(' '));
    });
    QString error;
    const bool result = copy ? WholeFile::copy(source, path, &error) : WholeFile::replace(path, "new", &error);

    QCOMPARE(result, written);
    QCOMPARE(error.isEmpty(), written);
    QCOMPARE(readFile(path), left);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"build.txt", "source"}));
    if (refused == QStringLiteral("file")) {
        QCOMPARE(m_syncs, QStringList{fileSync});
    } else {
        // The folder is synced once the new name is in it.
        QCOMPARE(m_syncs, (QStringList{fileSync, folderSync}));
        QCOMPARE(atFolderSync, QByteArray("new"));
    }
}

void TestDurability::makeTree()
{
    writeFile(root(QStringLiteral("top.txt")), "top");
    writeFile(root(QStringLiteral("app/a")), "a");
    writeFile(root(QStringLiteral("app/.hidden")), "h");
    writeFile(root(QStringLiteral("app/sub/b")), "b");
    writeFile(root(QStringLiteral("other/deep/c.txt")), "c");
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/secret"), "s");
    writeFile(outside + QStringLiteral("/inner/x"), "x");
    // Links into the item, to a file and to a folder outside it, and one
    // added by itself.
    QFile::link(outside + QStringLiteral("/secret"), root(QStringLiteral("app/sub/to-file")));
    QFile::link(outside, root(QStringLiteral("app/sub/to-folder")));
    QFile::link(outside + QStringLiteral("/secret"), root(QStringLiteral("lnk")));
}

void TestDurability::addTree(Durability::PendingWrites &writes) const
{
    writes.add(root(QStringLiteral("top.txt")));
    writes.add(root(QStringLiteral("app")));
    writes.add(root(QStringLiteral("lnk")));
    writes.add(root(QStringLiteral("other/deep/c.txt")));
}

QStringList TestDurability::treeSyncs() const
{
    QStringList syncs;
    for (const char *file : {"top.txt", "app/a", "app/.hidden", "app/sub/b", "other/deep/c.txt"})
        syncs << QStringLiteral("file ") + root(QString::fromLatin1(file));
    // Every folder of the item, and the folder naming each added path, once.
    for (const char *folder : {"app", "app/sub", "other/deep"})
        syncs << QStringLiteral("folder ") + root(QString::fromLatin1(folder));
    syncs << QStringLiteral("folder ") + root();
    syncs.sort();
    return syncs;
}

void TestDurability::pendingWritesOneVolumeSync()
{
#ifndef __linux__
    QSKIP("one sync of the volume is made on Linux only");
#endif
    makeTree();
    recordSyncs();
    Durability::PendingWrites writes(root());
    QVERIFY(writes.flush());
    QVERIFY(m_syncs.isEmpty());

    addTree(writes);
    QVERIFY(!writes.isEmpty());
    QString error;
    QVERIFY2(writes.flush(&error), qPrintable(error));
    QCOMPARE(m_syncs, QStringList{QStringLiteral("volume ") + root()});
    QVERIFY(writes.isEmpty());
}

void TestDurability::pendingWritesEachItemOnItsOwn()
{
#ifndef __linux__
    QSKIP("elsewhere the drive's cache is flushed too");
#endif
    makeTree();
    Durability::setVolumeSyncForTesting(false);
    recordSyncs();
    Durability::PendingWrites writes(root());
    addTree(writes);
    QString error;
    QVERIFY2(writes.flush(&error), qPrintable(error));

    // Links are never followed: nothing outside is synced.
    QStringList syncs = m_syncs;
    syncs.sort();
    QCOMPARE(syncs, treeSyncs());
    QVERIFY(writes.isEmpty());
}

void TestDurability::failedSyncLeavesWritesPending_data()
{
    QTest::addColumn<bool>("volumeSync");
    QTest::addColumn<QString>("refused"); // relative to the tree's root

    QTest::newRow("the volume's sync") << true << QString();
    QTest::newRow("a file's sync inside an item") << false << "file app/sub/b";
    QTest::newRow("a folder's sync") << false << "folder other/deep";
}

void TestDurability::failedSyncLeavesWritesPending()
{
#ifndef __linux__
    QSKIP("both ways of syncing exist on Linux only");
#endif
    QFETCH(bool, volumeSync);
    QFETCH(QString, refused);
    makeTree();
    Durability::setVolumeSyncForTesting(volumeSync);
    const QString refusedEvent = volumeSync ? QStringLiteral("volume ") + root()
                                            : refused.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ')
                                                  + root(refused.section(QLatin1Char(' '), 1));
    recordSyncs(refusedEvent);
    Durability::PendingWrites writes(root());
    addTree(writes);

    QString error;
    QVERIFY(!writes.flush(&error));
    QVERIFY2(error.contains(refusedEvent.section(QLatin1Char(' '), 1)), qPrintable(error));
    QVERIFY(!writes.isEmpty());
    QVERIFY(m_syncs.contains(refusedEvent));

    // Tried again once the system takes it, everything is synced.
    recordSyncs();
    QVERIFY2(writes.flush(&error), qPrintable(error));
    QVERIFY(writes.isEmpty());
    QStringList syncs = m_syncs;
    syncs.sort();
    QCOMPARE(syncs, volumeSync ? QStringList{refusedEvent} : treeSyncs());
}

KOLVI_TEST_MAIN(TestDurability)
#include "tst_durability.moc"
