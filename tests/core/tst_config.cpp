/*
 * Each test runs configuration loading on a fresh install folder made by InstallFolder: files are
 * written or blocked first, then loadConfig runs, and the test inspects App's configuration and
 * paths or a User built afterwards. Failures that end the program are run inside endOf, which must
 * give 0, while DialogRecorder collects the messages shown. Failures that throw are caught as
 * UnexpectedError. Each data-driven test reads the rows of its _data twin through QFETCH.
 */
#include "core/App.h"
#include "core/AppConfig.h"
#include "core/User.h"
#include "platform/run/UnexpectedError.h"
#include "support/TestSupport.h"

#include <QFile>

using namespace TestSupport;

// start.xml parsing, the default files and the stored user record.
class TestConfig : public QObject {
    Q_OBJECT
private slots:
    void defaultsFillGapsOnly();
    void existingFilesUntouched();
    void settingsFolderFailure();
    void defaultFileFailure_data();
    void defaultFileFailure();
    void parsing_data();
    void parsing();
    void missingKeyIsUnexpected_data();
    void missingKeyIsUnexpected();
    void userRecordRoundTrip();
    void userRecordReading_data();
    void userRecordReading();
    void userRecordWriteFailure_data();
    void userRecordWriteFailure();
};

void TestConfig::defaultsFillGapsOnly()
{
    InstallFolder install;
    // On an empty folder, loadConfig creates Settings/Info, copies start.xml byte for byte from
    // the :/start.xml resource and writes a Config.xml.
    install.loadConfig();
    QVERIFY(QFileInfo(install.filePath("Settings/Info")).isDir());
    QFile resource(":/start.xml");
    QVERIFY(resource.open(QIODevice::ReadOnly));
    QCOMPARE(install.readFile("start.xml"), resource.readAll());
    QVERIFY(QFileInfo::exists(install.filePath("Settings/Info/Config.xml")));
    // Copies out of the resources must stay writable by their owner.
    QVERIFY(QFileInfo(install.filePath("start.xml")).isWritable());
    QCOMPARE(App::instance().paths().infoPath().filePath(), install.filePath("Settings/Info"));
    // The default configuration contacts nobody.
    const AppConfig &config = App::instance().configuration();
    // .invalid is a reserved top-level name that never resolves, so no request made from the
    // default configuration can reach a host.
    QVERIFY(config.text("net", "wwwhost").endsWith(".invalid"));
    QCOMPARE(config.text("env", "target"), QStringLiteral("mac"));
}

void TestConfig::existingFilesUntouched()
{
    InstallFolder install;
    // Even a Config.xml that is not XML is left as it is: defaults only go where no file exists,
    // and exec is read from this start.xml.
    install.writeFile("start.xml", "<s><env><exec>Mine</exec></env></s>");
    install.writeFile("Settings/Info/Config.xml", "not even XML");
    install.loadConfig();
    QCOMPARE(install.readFile("start.xml"), QByteArray("<s><env><exec>Mine</exec></env></s>"));
    QCOMPARE(install.readFile("Settings/Info/Config.xml"), QByteArray("not even XML"));
    QCOMPARE(App::instance().configuration().text("env", "exec"), QStringLiteral("Mine"));
}

void TestConfig::settingsFolderFailure()
{
    InstallFolder install;
    // A plain file named Settings makes creating Settings/Info fail, so the mkdir message names
    // the full folder path and the program ends with status 0.
    install.writeFile("Settings", "a file where the folder should be");
    DialogRecorder dialogs;
    QCOMPARE(endOf([&] { install.loadConfig(); }), 0);
    QCOMPARE(dialogs.messages, QStringList{"Impossibile creare il percorso: " + install.path() + "/Settings/Info"});
}

void TestConfig::defaultFileFailure_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("Config.xml") << "Settings/Info/Config.xml" << "Errore durante caricamento file Config.xml";
    QTest::newRow("start.xml") << "start.xml" << "Errore durante caricamento file start.xml";
}

void TestConfig::defaultFileFailure()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    InstallFolder install;
    QVERIFY(QDir().mkpath(install.filePath("Settings/Info")));
    // A link into nowhere: the file does not exist, and nothing can be put in its place.
    QVERIFY(QFile::link("/nonexistent/kolvi/default", install.filePath(file)));
    DialogRecorder dialogs;
    QCOMPARE(endOf([&] { install.loadConfig(); }), 0);
    // Both rows expect only the bare file name in the load message, not its path.
    QCOMPARE(dialogs.messages, QStringList{message});
}

void TestConfig::parsing_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QVariantMap>("expected");
    // Each row compares the whole configData tree: the root element is dropped, each child of the
    // root becomes a section map, and leaves map their tag to their text.
    const QVariantMap empty;
    QTest::newRow("sections of leaves")
        << QByteArray("<r><env><target>a</target><exec>b</exec></env><net/></r>")
        << QVariantMap{{"env", QVariantMap{{"target", "a"}, {"exec", "b"}}}, {"net", empty}};
    // A root child holding only text still becomes a section, and its text is not kept.
    QTest::newRow("leaf under the root gives an empty section")
        << QByteArray("<r><leaf>text</leaf></r>") << QVariantMap{{"leaf", empty}};
    // Duplicates are kept differently by level: a repeated section keeps its first copy, while a
    // repeated leaf inside a section keeps its last value.
    QTest::newRow("first section wins")
        << QByteArray("<r><env><exec>first</exec></env><env><exec>second</exec></env></r>")
        << QVariantMap{{"env", QVariantMap{{"exec", "first"}}}};
    QTest::newRow("last leaf wins below the first level")
        << QByteArray("<r><net><wwwhost>A</wwwhost><wwwhost>B</wwwhost></net></r>")
        << QVariantMap{{"net", QVariantMap{{"wwwhost", "B"}}}};
    QTest::newRow("attributes are not read")
        << QByteArray("<r><net wwwhost=\"A\"><urlserver>/x</urlserver></net></r>")
        << QVariantMap{{"net", QVariantMap{{"urlserver", "/x"}}}};
    QTest::newRow("nested sections, texts untrimmed")
        << QByteArray("<r><a><b><c> deep </c></b></a></r>")
        << QVariantMap{{"a", QVariantMap{{"b", QVariantMap{{"c", " deep "}}}}}};
    // Here the first b has children, so b is a map, and the later leaf b does not replace it.
    QTest::newRow("first of a repeated tag has children: each gives its dictionary")
        << QByteArray("<r><a><b><c>1</c></b><b>leaf</b></a></r>")
        << QVariantMap{{"a", QVariantMap{{"b", QVariantMap{{"c", "1"}}}}}};
    // An unclosed document gives an empty map, not a partial one: the env section read before the
    // error is dropped as well.
    QTest::newRow("not well-formed gives nothing") << QByteArray("<r><env>") << empty;
}

void TestConfig::parsing()
{
    QFETCH(QByteArray, xml);
    QFETCH(QVariantMap, expected);
    InstallFolder install;
    install.writeFile("start.xml", xml);
    install.loadConfig();
    QCOMPARE(App::instance().configuration().configData, expected);
}

void TestConfig::missingKeyIsUnexpected_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::newRow("no section") << QByteArray("<r><net/></r>");
    QTest::newRow("no key") << QByteArray("<r><env><target>a</target></env></r>");
    // An exec element with children counts as missing for text(), just as a missing section or key
    // does.
    QTest::newRow("section where text is expected") << QByteArray("<r><env><exec><x>1</x></exec></env></r>");
}

void TestConfig::missingKeyIsUnexpected()
{
    QFETCH(QByteArray, xml);
    InstallFolder install;
    install.writeFile("start.xml", xml);
    install.loadConfig();
    // text() throws UnexpectedError for all three rows instead of returning an empty string.
    QVERIFY_THROWS_EXCEPTION(UnexpectedError, App::instance().configuration().text("env", "exec"));
}

void TestConfig::userRecordRoundTrip()
{
    InstallFolder install;
    install.loadConfig();
    // The file written before updateUser holds a field the new record lacks, so the round trip
    // shows the write replaces the file instead of merging into it.
    install.writeFile("Settings/Info/user.xml", "<user><old>gone</old></user>");
    LogCapture log;
    User user;
    QVERIFY(user.checkUser());
    // The values hold & and < and a non-ASCII letter, so the round trip also checks XML escaping
    // and text encoding.
    const User::Record record{{"user_id", "42"}, {"username", "mario & <co>"}, {"note", "è ok"}};
    user.updateUser(record);
    QCOMPARE(*user.record(), record);
    // Logged as an empty line, then the XML text that was written.
    QCOMPARE(log.lines().size(), 2);
    QCOMPARE(log.lines().at(0), QString());
    QCOMPARE(log.lines().at(1).toUtf8(), install.readFile("Settings/Info/user.xml"));

    // A second User reads the record back from disk instead of sharing the first one's.
    User reread;
    QCOMPARE(*reread.record(), record); // the earlier field is gone
}

void TestConfig::userRecordReading_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<User::Record>("expected");
    // checkUser accepts any root tag, and a repeated field keeps its last value.
    QTest::newRow("any root tag, last duplicate wins")
        << QByteArray("<person><user_id>1</user_id><user_id>2</user_id></person>") << true
        << User::Record{{"user_id", "2"}};
    QTest::newRow("root without children is a stored, empty record") << QByteArray("<user/>") << true
                                                                     << User::Record{};
    QTest::newRow("unparsable counts as no stored user") << QByteArray("<user>") << false << User::Record{};
}

void TestConfig::userRecordReading()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, stored);
    QFETCH(User::Record, expected);
    InstallFolder install;
    install.loadConfig();
    install.writeFile("Settings/Info/user.xml", xml);
    User user;
    QCOMPARE(user.checkUser(), stored);
    // record() is only compared when checkUser reports a stored user; the unparsable row stops at
    // false.
    if (stored)
        QCOMPARE(*user.record(), expected);
}

void TestConfig::userRecordWriteFailure_data()
{
    QTest::addColumn<bool>("settingsFolderKnown");
    QTest::addColumn<QString>("cause");
    QTest::newRow("a folder blocks the file") << true << "Cannot write";
    QTest::newRow("no settings folder known") << false << "App.infoPath is not set";
}

void TestConfig::userRecordWriteFailure()
{
    QFETCH(bool, settingsFolderKnown);
    QFETCH(QString, cause);
    InstallFolder install;
    install.loadConfig();
    User user;
    QVERIFY(!user.checkUser());
    // A folder named user.xml makes the write fail; the second row also clears the install paths,
    // so its failure comes from the settings folder being unknown.
    QVERIFY(QDir(install.filePath("Settings/Info")).mkdir("user.xml")); // a folder blocks the file
    if (!settingsFolderKnown)
        App::instance().paths() = InstallPaths();
    try {
        user.updateUser({{"user_id", "1"}});
        QFAIL("the record was not stored, and nothing said so");
    } catch (const UnexpectedError &error) {
        // QVERIFY2 prints the whole error text when it lacks the expected cause.
        QVERIFY2(QString::fromStdString(error.what()).contains(cause), error.what());
    }
    // After the failed write, checkUser still reports no stored user.
    QVERIFY(!user.checkUser());
}

KOLVI_TEST_MAIN(TestConfig)
#include "tst_config.moc"
