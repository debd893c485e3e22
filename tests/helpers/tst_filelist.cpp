/*
 * Checks how FileList reads the service's XML file lists. Document::load keeps every child of the
 * first files element in document order, whatever its tag, and each Entry's accessors throw
 * UnexpectedError when a field is absent. readBuild reads the build text and must agree with a
 * full Xml load on every row, so any flaw anywhere in the document makes the build empty.
 * parseSize turns size text into a whole count. Every test writes its input through write() into
 * one temporary directory that lasts as long as the test object.
 */
#include "core/App.h"
#include "platform/run/UnexpectedError.h"
#include "support/TestSupport.h"
#include "core/FileList.h"
#include "platform/formats/Xml.h"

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
    void buildAsTheWholeListGivesIt_data();
    void buildAsTheWholeListGivesIt();
    void parseSize_data();
    void parseSize();

private:
    // Writes content to a new numbered file and returns its path. If the file cannot be opened,
    // the path is still returned, so the reader then meets a missing file.
    QString write(const QByteArray &content);
    // Lives as long as the test object, so every written file stays until all the tests have run.
    QTemporaryDir m_dir;
    // Counts the files written so far. Each call to write() gets the next name, list1.xml,
    // list2.xml and so on, so data rows never overwrite each other.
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
    // The second files element comes after build, and its entry must not be counted. The last
    // entry lists its fields in another order and adds a note, so fields are found by tag, not by
    // position.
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
    QCOMPARE(FileList::readBuild(path), QStringLiteral("2.0.5 (1187)"));
    // Four, not five: only the first files element is read. The repeated name a.jar stays as two
    // separate entries.
    QCOMPARE(list.count(), 4);

    struct Expected {
        const char *tag;
        QString name;
        const char *hash;
        qint64 size;
    };
    // The sizes follow parseSize. "1048576.9" loses its fraction and gives 1048576, and "unknown"
    // has no digits and gives 0.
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
    // fields() also holds children beyond name, hash and size.
    QCOMPARE(list.entry(3).fields().value(QStringLiteral("note")), QStringLiteral("n"));
}

void TestFileList::incompleteEntries()
{
    // The entries in order: an empty name, no hash, no name, no size, and two hashes.
    const QString path = write("<r><files>"
                               "<file><name></name><hash>AA</hash><size>1</size></file>"
                               "<file><name>a</name><size>1</size></file>"
                               "<file><hash>AA</hash><size>1</size></file>"
                               "<file><name>a</name><hash>AA</hash></file>"
                               "<file><name>a</name><hash>AA</hash><hash>BB</hash><size>1</size></file>"
                               "</files></r>");
    const FileList::Document list = FileList::Document::load(path);
    QCOMPARE(list.count(), 5);
    // A list with no build element gives an empty build rather than an error.
    QCOMPARE(FileList::readBuild(path), QString());

    // An empty name is a name: the caller decides to skip the entry.
    QVERIFY(list.entry(0).has(FileList::kName));
    QCOMPARE(list.entry(0).name(), QString());
    // An absent field throws from its accessor instead of giving an empty string.
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, list.entry(1).hash());
    QVERIFY(!list.entry(2).has(FileList::kName));
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, list.entry(2).name());
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, list.entry(3).size());
    // With two hash children the later one wins, as in MiscUtils::xmlToDictionary.
    QCOMPARE(list.entry(4).hash(), QStringLiteral("BB"));

    // A record of the local list, handed on as a dictionary, is checked the same way.
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, FileList::requiredField(list.entry(1).fields(), FileList::kHash));
}

void TestFileList::unreadableDocuments_data()
{
    QTest::addColumn<QByteArray>("content");
    // Documents that do not parse, and documents without a non-empty files element, all give an
    // empty list instead of throwing.
    QTest::newRow("empty answer") << QByteArray();
    QTest::newRow("error page") << QByteArray("<html><body>Internal error</body>");
    QTest::newRow("truncated") << QByteArray("<r><build>7</build><files><file><name>a</na");
    QTest::newRow("no files element") << QByteArray("<r><build>7</build></r>");
    QTest::newRow("empty files element") << QByteArray("<r><files/><build>7</build></r>");
}

void TestFileList::unreadableDocuments()
{
    QFETCH(QByteArray, content);
    const FileList::Document list = FileList::Document::load(write(content));
    QCOMPARE(list.count(), 0);
    // Asking for an index past the end throws, even for index 0 of an empty list.
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, list.entry(0));

    // A file that does not exist also loads as an empty list.
    const FileList::Document missing = FileList::Document::load(m_dir.filePath(QStringLiteral("missing.xml")));
    QCOMPARE(missing.count(), 0);
}

void TestFileList::buildAsTheWholeListGivesIt_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("build");

    // The lambda lets plain literals convert to the QByteArray and QString columns.
    const auto row = [](const char *name, const QByteArray &content, const QString &build) {
        QTest::newRow(name) << content << build;
    };
    row("first child", "<r><build>7</build><files/></r>", "7");
    row("after the entries", "<r><files><f><name>a</name></f></files><build>7</build></r>", "7");
    // The build text is kept exactly as written: blanks and line ends are not trimmed.
    row("not trimmed", "<r><build> 2.0.5 (1187)\n</build></r>", " 2.0.5 (1187)\n");
    row("blanks only", "<r><build>  </build></r>", "  ");
    // Blank text between child elements is dropped and the children's texts are joined, so "\n
    // <a>1</a>\n <b>2</b>\n" gives "12". In the row above, blanks with no children are kept.
    row("blanks between children are layout", "<r><build>\n <a>1</a>\n <b>2</b>\n</build></r>", "12");
    row("text and children", "<r><build>a<x>1</x>b</build></r>", "a1b");
    // Entities and CDATA are decoded. &#xd; gives a carriage return, which is kept.
    row("escapes and CDATA", "<r><build>a &amp; b &lt;&#xd;<![CDATA[<c>]]></build></r>", "a & b <\r<c>");
    row("comment and instruction inside", "<r><build>1<!-- c -->2<?pi x?></build></r>", "12");
    // The declared ISO-8859-1 encoding makes byte 0xE9 read as é, not as broken UTF-8.
    row("declared encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- c --><r><build>caf\xe9</build></r>",
        QStringLiteral("caf\u00e9"));
    row("comment and blanks after the root", "<r><build>7</build></r>\n<!-- end -->\n", "7");
    row("empty element", "<r><build/></r>", QString());
    // Only the first build counts, and only a direct child of the root. The root itself does not
    // count as its child.
    row("the first of two", "<r><build>1</build><build>2</build></r>", "1");
    row("a nested build is not it", "<r><x><build>no</build></x><build>7</build></r>", "7");
    row("only a nested build", "<r><x><build>no</build></x></r>", QString());
    row("the root is not its own child", "<build>7</build>", QString());
    row("a prefixed tag is another tag", "<r xmlns:p=\"u\"><p:build>7</p:build></r>", QString());
    row("another letter case", "<r><Build>7</Build></r>", QString());
    row("no build", "<r><files/></r>", QString());
    row("empty file", QByteArray(), QString());
    row("error page", "<html><body>Internal error</body></html>", QString());
    row("a document type", "<!DOCTYPE r [<!ENTITY e \"x\">]><r><build>&e;</build></r>", QString());
    // The d elements go Xml::kMaxDepth - 1 levels below the root. Row 160 stays within the bound,
    // and wrapping them in one more element in row 161 goes past it and empties the build, even
    // though the build comes later.
    const QByteArray deepest = QByteArray("<d>").repeated(Xml::kMaxDepth - 1) + QByteArray("</d>").repeated(Xml::kMaxDepth - 1);
    row("nested to the bound before it", "<r>" + deepest + "<build>7</build></r>", "7");
    row("nested beyond the bound before it", "<r><e>" + deepest + "</e><build>7</build></r>", QString());
    // The rows from here on break the document somewhere. Each gives an empty build, because the
    // whole load fails too.
    row("cut inside it", "<r><build>7", QString());
    row("cut before it", "<r><files><f>", QString());
    // A list that breaks anywhere is not the release's, however whole its
    // build looks.
    row("cut after it, inside an element", "<r><build>7</build><files><file><name>a</na", QString());
    row("cut after it, before the root's end", "<r><build>7</build><files/>", QString());
    row("text after the root", "<r><build>7</build></r>trailing", QString());
    row("a second root", "<r><build>7</build></r><r/>", QString());
    row("an end tag that does not match", "<r><build>7</build><files></file></r>", QString());
    row("an undeclared entity after it", "<r><build>7</build><f>&nbsp;</f></r>", QString());
    row("a control character after it", "<r><build>7</build><f>\x01</f></r>", QString());
    // Far enough that the reader has delivered the build before it decodes the byte.
    row("a byte that is no UTF-8 far after it", "<r><build>7</build><f>" + QByteArray(1 << 20, 'x') + "\xff</f></r>",
        QString());
    row("nested beyond the bound after it", "<r><build>7</build><e>" + deepest + "</e></r>", QString());
    // A document type declaration empties the build wherever it appears, before the root or after
    // it.
    row("a document type after it", "<r><build>7</build></r><!DOCTYPE r>", QString());
}

// The build is what the list loaded whole gives, read without its tree.
void TestFileList::buildAsTheWholeListGivesIt()
{
    // The same document is read two ways. Both results are checked against the one build column,
    // so readBuild and Xml::FindChild plus Content must agree.
    QFETCH(QByteArray, content);
    const QString path = write(content);
    QTEST(FileList::readBuild(path), "build");
    Xml whole;
    whole.LoadXmlFile(path);
    // FindChild looks only at direct children of the root, which matches the nested-build rows.
    const std::optional<Xml> build = whole.FindChild(QStringLiteral("build"));
    QTEST(build ? build->Content() : QString(), "build");
}

void TestFileList::parseSize_data()
{
    // parseSize reads a leading number after any blanks and ignores the rest. It cuts toward zero
    // and gives 0 when there are no digits or the value does not fit.
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("whole") << "1048576" << qint64(1048576);
    QTest::newRow("fraction cut") << "1048576.9" << qint64(1048576);
    QTest::newRow("no digits") << "unknown" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("leading number") << "12 bytes" << qint64(12);
    QTest::newRow("blanks before") << "\n  77\n" << qint64(77);
    // The fraction is dropped, not floored: -2.5 gives -2.
    QTest::newRow("negative cut toward zero") << "-2.5" << qint64(-2);
    QTest::newRow("fraction only") << ".5" << qint64(0);
    // Twenty digits exceed the qint64 maximum of 9223372036854775807. The result is 0, not a value
    // clamped to the maximum.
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
