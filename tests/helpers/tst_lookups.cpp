/*
 * Checks AppUtils lookups against an install folder built by Install. The lookups map a server
 * path to a local name, find the local copy, read the local file list, and read the installed and
 * remote builds. Install writes the start configuration with a target, loads it, makes _updates
 * and sets App's work path, and the lookups read that shared App state, so each test makes its
 * Install before any lookup. unsetFieldsAreUnexpected clears App's paths to show that each lookup
 * then throws and names the setting it lacks.
 */
#include "core/App.h"
#include "core/AppUtils.h"
#include "core/UpdatesFolder.h"
#include "platform/run/UnexpectedError.h"
#include "support/TestSupport.h"

#include <QDir>

using namespace TestSupport;

namespace {

// An install folder whose configuration names `target`, with the updater's
// bookkeeping items set on App the way the update window sets them.
struct Install {
    // The configuration has to be loaded before the mapping is used, because
    // mapRemote2LocalFileName reads the target from it, and the rows depend on that target.
    explicit Install(const QString &target = QStringLiteral("mac"))
    {
        folder.writeStartXml(QStringLiteral("Kolvi"), QStringLiteral("http://127.0.0.1:9"),
                             QStringLiteral("/request.php"), target);
        folder.loadConfig();
        // The updates folder must exist before App's work path points at it.
        QDir().mkpath(folder.filePath(QStringLiteral("_updates")));
        // updates(QString()) gives the _updates folder itself. cleanPath drops the trailing slash.
        App::instance().paths().setWorkPath(updates(QString()));
    }
    QString updates(const QString &relative) const
    {
        // cleanPath also resolves "." and ".." levels, so the paths compared in the tests have one
        // spelling.
        return QDir::cleanPath(folder.filePath(QStringLiteral("_updates/") + relative));
    }

    InstallFolder folder;
};

} // namespace

// Where a listed file lies locally, what the local file list records for it,
// and the installed and remote builds.
class TestLookups : public QObject {
    Q_OBJECT
private slots:
    void nameMapping_data();
    void nameMapping();
    void invalidTargetIsUnexpected();

    void localCopyUpdatesFolderFirst();
    void noLocalCopyOutsideTheTree_data();
    void noLocalCopyOutsideTheTree();

    void localListLookup();
    void localListUnavailable_data();
    void localListUnavailable();

    void localBuild();
    void remoteBuild();
    void unsetFieldsAreUnexpected();
};

void TestLookups::nameMapping_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("serverPath");
    QTest::addColumn<QString>("expected");
    const QString mac = QStringLiteral("mac");
    // The rows show the rule. The last level that ends in the target, matched without regard to
    // letter case and coming after a slash, is cut along with everything before it. Every _osx_
    // level is removed, and a name starting Obsolete_ maps to an empty string.
    QTest::newRow("platform level cut") << mac << "files/mac/lib/a.jar" << "lib/a.jar";
    QTest::newRow("other letter case") << mac << "files/MAC/lib/a.jar" << "lib/a.jar";
    QTest::newRow("level ending in target, _osx_ removed") << mac << "x/app_mac/bin/_osx_/tool" << "bin/tool";
    QTest::newRow("last platform level wins") << mac << "a/mac/b/mac/c.txt" << "c.txt";
    QTest::newRow("imac") << mac << "files/imac/a.jar" << "a.jar";
    QTest::newRow("slash at start") << mac << "/mac/a.jar" << "a.jar";
    // A target as the very first level has no slash before it, so nothing is cut.
    QTest::newRow("target first level kept") << mac << "mac/lib/a.jar" << "mac/lib/a.jar";
    QTest::newRow("machine is no match") << mac << "files/machine/a.jar" << "files/machine/a.jar";
    QTest::newRow("every _osx_ in any case") << mac << "files/mac/lib/_OSX_/x/_osx_/y" << "lib/x/y";
    QTest::newRow("platform folder itself") << mac << "files/mac/" << "";
    QTest::newRow("obsolete") << mac << "files/mac/old/Obsolete_a.jar" << "";
    QTest::newRow("empty target cuts to last level") << "" << "files/x/y/z.txt" << "z.txt";
    QTest::newRow("empty target, one slash") << "" << "dir/a.txt" << "dir/a.txt";
    // The target is read as a regular expression, so "m.c" matches the mac level.
    QTest::newRow("full stop matches any character") << "m.c" << "files/mac/lib/a.jar" << "lib/a.jar";
    // One spelling: the levels the file system drops are dropped, but for
    // the last one.
    QTest::newRow("current level") << mac << "files/mac/lib/./d.jar" << "lib/d.jar";
    QTest::newRow("empty levels") << mac << "files/mac//lib//e.jar" << "lib/e.jar";
    QTest::newRow("leading slash without platform level") << mac << "/lib/./a.jar" << "lib/a.jar";
    QTest::newRow("last level kept") << mac << "files/mac/lib/./" << "lib/";
    // The "." level is dropped but ".." is kept as written, so "a/./../b.jar" becomes
    // "a/../b.jar".
    QTest::newRow("parent level kept") << mac << "files/mac/a/./../b.jar" << "a/../b.jar";
}

void TestLookups::nameMapping()
{
    QFETCH(QString, target);
    QFETCH(QString, serverPath);
    QFETCH(QString, expected);
    Install install(target);
    QCOMPARE(AppUtils::mapRemote2LocalFileName(serverPath), expected);
}

void TestLookups::invalidTargetIsUnexpected()
{
    // "ma(c" is not a valid regular expression, so mapping throws instead of matching nothing.
    Install install(QStringLiteral("ma(c"));
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, AppUtils::mapRemote2LocalFileName(QStringLiteral("files/mac/a.jar")));
}

// A copy in _updates is preferred over the installed one. Canonical paths are compared, so
// symbolic links in the temporary folder's path do not matter.
void TestLookups::localCopyUpdatesFolderFirst()
{
    Install install;
    install.folder.writeFile(QStringLiteral("lib/a.jar"), "installed");
    install.folder.writeFile(QStringLiteral("lib/b.jar"), "installed");
    install.folder.writeFile(QStringLiteral("_updates/lib/a.jar"), "downloaded");

    const auto pending = AppUtils::findLocalFileFromRemoteName(QStringLiteral("files/mac/lib/a.jar"));
    QVERIFY(pending);
    QCOMPARE(pending->canonicalFilePath(), QFileInfo(install.updates(QStringLiteral("lib/a.jar"))).canonicalFilePath());

    const auto installed = AppUtils::findLocalFileFromRemoteName(QStringLiteral("files/mac/lib/b.jar"));
    QVERIFY(installed);
    QCOMPARE(installed->canonicalFilePath(), QFileInfo(install.folder.filePath(QStringLiteral("lib/b.jar"))).canonicalFilePath());

    // Folders count as copies too.
    const auto folder = AppUtils::findLocalFileFromRemoteName(QStringLiteral("files/mac/lib"));
    QVERIFY(folder && folder->isDir());

    // With no copy in either place the result is empty.
    QVERIFY(!AppUtils::findLocalFileFromRemoteName(QStringLiteral("files/mac/lib/c.jar")));
}

void TestLookups::noLocalCopyOutsideTheTree_data()
{
    QTest::addColumn<QString>("serverPath");
    QTest::addColumn<QString>("present"); // below the install folder; empty: nothing made
    // Each row names a path that maps into the bookkeeping, or out of the install tree, or to an
    // unfinished download. Each must give no copy even when a file lies where the path leads.
    QTest::newRow("obsolete: the updates folder itself") << "files/mac/old/obsolete.jar" << QString();
    QTest::newRow("a bookkeeping file") << "files/mac/local.xml" << "_updates/local.xml";
    QTest::newRow("a path that climbs") << "files/mac/lib/../a.txt" << "a.txt";
    QTest::newRow("an unfinished download")
        << "files/mac/a.jar" + UpdatesFolder::kPartialSuffix << "_updates/a.jar" + UpdatesFolder::kPartialSuffix;
}

void TestLookups::noLocalCopyOutsideTheTree()
{
    QFETCH(QString, serverPath);
    QFETCH(QString, present);
    Install install;
    // The file is made so that the lookup would find it if it accepted the path.
    if (!present.isEmpty())
        install.folder.writeFile(present, "something");
    QVERIFY(!AppUtils::findLocalFileFromRemoteName(serverPath));
}

// The lookup ignores letter case in names and returns the first matching entry. So it gets the
// item with hash 11, not the later file with hash 22, and the result is that entry's dictionary of
// fields.
void TestLookups::localListLookup()
{
    Install install;
    // The list appears after App's item for it was made, as after a commit.
    install.folder.writeFile(QStringLiteral("_updates/local.xml"),
                             "<list><build>7</build><files>"
                             "<file><hash>00</hash></file>"
                             "<item><name>files/mac/lib/A.jar</name><hash>11</hash><size>1</size></item>"
                             "<orphan/>"
                             "<file><name>files/mac/lib/a.jar</name><hash>22</hash></file>"
                             "</files></list>");
    LogCapture log;
    // The log is captured around this first read of the list, which is when the unnamed entries
    // are reported.
    const auto record = AppUtils::getFileInfoFromLocalList(QStringLiteral("FILES/mac/lib/a.JAR"));
    QVERIFY(record);
    const QMap<QString, QString> expected{{"name", "files/mac/lib/A.jar"}, {"hash", "11"}, {"size", "1"}};
    QCOMPARE(*record, expected);
    // Entries without a name are logged by their tag as the list is read.
    QCOMPARE(log.lines(), (QStringList{"file", "orphan"}));
    // A name missing from the list gives no record.
    QVERIFY(!AppUtils::getFileInfoFromLocalList(QStringLiteral("files/mac/lib/b.jar")));

    // A walk over a list reads it once.
    AppUtils::LocalFiles files = AppUtils::LocalFiles::fromApp();
    QVERIFY(files.fileInfo(QStringLiteral("files/mac/lib/a.jar")));
    QVERIFY(QFile::remove(install.updates(QStringLiteral("local.xml"))));
    QVERIFY(files.fileInfo(QStringLiteral("files/mac/lib/a.jar")));
}

void TestLookups::localListUnavailable_data()
{
    QTest::addColumn<QByteArray>("content");
    // An empty row writes no file. In all three cases the lookup gives nothing instead of
    // throwing.
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("does not parse") << QByteArray("<list><files><file><name>files/mac/a.jar</name>");
    QTest::newRow("no files element") << QByteArray("<list><file><name>files/mac/a.jar</name></file></list>");
}

void TestLookups::localListUnavailable()
{
    QFETCH(QByteArray, content);
    Install install;
    if (!content.isEmpty())
        install.folder.writeFile(QStringLiteral("_updates/local.xml"), content);
    QVERIFY(!AppUtils::getFileInfoFromLocalList(QStringLiteral("files/mac/a.jar")));
}

void TestLookups::localBuild()
{
    Install install;
    // Without build.txt the build is an empty string.
    QCOMPARE(AppUtils::getBuildFromLocalFile(), QString());
    install.folder.writeFile(QStringLiteral("_updates/build.txt"), "2.0.5 (1187) é\n");
    // A line end added by hand stays part of the build.
    QCOMPARE(AppUtils::getBuildFromLocalFile(), QStringLiteral("2.0.5 (1187) é\n"));
}

void TestLookups::remoteBuild()
{
    Install install;
    // Both a missing remote.xml and an empty one give an empty build. A build placed after the
    // files element is still found.
    QCOMPARE(AppUtils::getBuildFromRemoteFile(), QString());
    install.folder.writeFile(QStringLiteral("_updates/remote.xml"), QByteArray());
    QCOMPARE(AppUtils::getBuildFromRemoteFile(), QString());
    install.folder.writeFile(QStringLiteral("_updates/remote.xml"), "<r><files/><build>2.0.6 (1190)</build></r>");
    QCOMPARE(AppUtils::getBuildFromRemoteFile(), QStringLiteral("2.0.6 (1190)"));
}

void TestLookups::unsetFieldsAreUnexpected()
{
    Install install;
    // Before the update window has made the updates folder ready.
    App::instance().paths() = InstallPaths();
    // Gives true only if the lookup throws UnexpectedError with the field's name in its message. A
    // warning says which of the two checks failed, and any other exception type passes through.
    const auto unexpectedNaming = [](const std::function<void()> &lookup, const QString &field) {
        try {
            lookup();
        } catch (const UnexpectedError &error) {
            if (QString::fromStdString(error.what()).contains(field))
                return true;
            qWarning("The error does not name %s: %s", qPrintable(field), error.what());
            return false;
        }
        qWarning("No error for a lookup without %s", qPrintable(field));
        return false;
    };
    const QString name = QStringLiteral("files/mac/a.jar");
    // Each lookup names the App setting it lacks: the work path for the first two, and the build
    // file and remote list for the build readers.
    QVERIFY(unexpectedNaming([&] { AppUtils::findLocalFileFromRemoteName(name); }, "App.workPath"));
    QVERIFY(unexpectedNaming([&] { AppUtils::getFileInfoFromLocalList(name); }, "App.workPath"));
    QVERIFY(unexpectedNaming([] { AppUtils::getBuildFromLocalFile(); }, "App.fileLocalBuild"));
    QVERIFY(unexpectedNaming([] { AppUtils::getBuildFromRemoteFile(); }, "App.fileRemoteList"));
}

KOLVI_TEST_MAIN(TestLookups)
#include "tst_lookups.moc"
