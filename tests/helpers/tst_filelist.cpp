#include "core/App.h"
#include "platform/run/UnexpectedError.h"
#include "support/TestSupport.h"
#include "core/FileList.h"

#include <QFile>
#include <QTemporaryDir>

using namespace TestSupport;

// Reading the file lists of the web service: entries in document order under
// any tag, the byte counts, and documents that do not parse.
class TestFileList : public QObject {
    Q_OBJECT
private slots:
    void entriesInDocumentOrder();
    void incompleteEntries();
    void unreadableDocuments_data();
    void unreadableDocuments();
    void parseSize_data();
    void parseSize();

private:
    QString write(const QByteArray &content);
    QTemporaryDir m_dir;
    int m_files = 0;
};

QString TestFileList::write(const QByteArray &content)
{
    const QString path = m_dir.filePath(QStringLiteral("list%1.xml").arg(++m_files));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

void TestFileList::entriesInDocumentOrder()
{
    const QString path = write(R"(<?xml version="1.0" encoding="UTF-8"?>
<release version="3">
  <files>
    <file><name>files/mac/a.jar</name><hash>AA</hash><size>10</size></file>
    <archive kind="zip"><name>files/mac/b.zip</name><hash>BB</hash><size>1048576.9</size></archive>
    <file><name>files/mac/a.jar</name><hash>CC</hash><size>unknown</size></file>
    <x><size>3</size><hash>DD</hash><name>files/mac/é.txt</name><note>n</note></x>
  </files>
  <build>2.0.5 (1187)</build>
  <files><file><name>ignored</name><hash>0</hash><size>0</size></file></files>
</release>
)");
    const FileList::Document list = FileList::Document::load(path);
    QCOMPARE(list.build(), QStringLiteral("2.0.5 (1187)"));
    QCOMPARE(list.count(), 4);

    struct Expected {
        const char *tag;
        QString name;
        const char *hash;
        qint64 size;
    };
    const Expected expected[] = {
        {"file", QStringLiteral("files/mac/a.jar"), "AA", 10},
        {"archive", QStringLiteral("files/mac/b.zip"), "BB", 1048576},
        {"file", QStringLiteral("files/mac/a.jar"), "CC", 0},
        {"x", QStringLiteral("files/mac/é.txt"), "DD", 3},
    };
    for (int i = 0; i < list.count(); ++i) {
        const FileList::Entry entry = list.entry(i);
        QCOMPARE(entry.tag(), QLatin1String(expected[i].tag));
        QCOMPARE(entry.name(), expected[i].name);
        QCOMPARE(entry.hash(), QLatin1String(expected[i].hash));
        QCOMPARE(entry.size(), expected[i].size);
    }
    QCOMPARE(list.entry(3).fields().value(QStringLiteral("note")), QStringLiteral("n"));
}

void TestFileList::incompleteEntries()
{
    const QString path = write("<r><files>"
                               "<file><name></name><hash>AA</hash><size>1</size></file>"
                               "<file><name>a</name><size>1</size></file>"
                               "<file><hash>AA</hash><size>1</size></file>"
                               "<file><name>a</name><hash>AA</hash></file>"
                               "<file><name>a</name><hash>AA</hash><hash>BB</hash><size>1</size></file>"
                               "</files></r>");
    const FileList::Document list = FileList::Document::load(path);
    QCOMPARE(list.count(), 5);
    QCOMPARE(list.build(), QString());

    // An empty name is a name: the caller decides to skip the entry.
    QVERIFY(list.entry(0).has(FileList::kName));
    QCOMPARE(list.entry(0).name(), QString());
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, list.entry(1).hash());
    QVERIFY(!list.entry(2).has(FileList::kName));
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, list.entry(2).name());
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, list.entry(3).size());
    QCOMPARE(list.entry(4).hash(), QStringLiteral("BB"));

    // A record of the local list, handed on as a dictionary, is checked the same way.
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, FileList::requiredField(list.entry(1).fields(), FileList::kHash));
}

void TestFileList::unreadableDocuments_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("build");
    QTest::newRow("empty answer") << QByteArray() << QString();
    QTest::newRow("error page") << QByteArray("<html><body>Internal error</body>") << QString();
    QTest::newRow("truncated") << QByteArray("<r><build>7</build><files><file><name>a</na") << QString();
    QTest::newRow("no files element") << QByteArray("<r><build>7</build></r>") << QStringLiteral("7");
    QTest::newRow("empty files element") << QByteArray("<r><files/><build>7</build></r>") << QStringLiteral("7");
}

void TestFileList::unreadableDocuments()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, build);
    const FileList::Document list = FileList::Document::load(write(content));
    QCOMPARE(list.build(), build);
    QCOMPARE(list.count(), 0);
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, list.entry(0));

    const FileList::Document missing = FileList::Document::load(m_dir.filePath(QStringLiteral("missing.xml")));
    QCOMPARE(missing.build(), QString());
    QCOMPARE(missing.count(), 0);
}

void TestFileList::parseSize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("whole") << "1048576" << qint64(1048576);
    QTest::newRow("fraction cut") << "1048576.9" << qint64(1048576);
    QTest::newRow("no digits") << "unknown" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("leading number") << "12 bytes" << qint64(12);
    QTest::newRow("blanks before") << "\n  77\n" << qint64(77);
    QTest::newRow("negative cut toward zero") << "-2.5" << qint64(-2);
    QTest::newRow("fraction only") << ".5" << qint64(0);
    QTest::newRow("beyond 64 bits") << "99999999999999999999" << qint64(0);
    QTest::newRow("largest") << "9223372036854775807" << std::numeric_limits<qint64>::max();
}

void TestFileList::parseSize()
{
    QFETCH(QString, text);
    QFETCH(qint64, expected);
    QCOMPARE(FileList::parseSize(text), expected);
}

KOLVI_TEST_MAIN(TestFileList)
#include "tst_filelist.moc"
