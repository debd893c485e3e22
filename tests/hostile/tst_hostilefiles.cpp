#include "core/App.h"
#include "core/AppUtils.h"
#include "core/FileList.h"
#include "platform/run/Termination.h"
#include "platform/formats/Xml.h"
#include "support/LauncherRun.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QScopeGuard>

#include <filesystem>

#include <sys/stat.h>

using namespace TestSupport;

Q_DECLARE_METATYPE(User::Record)

namespace {

const QString kInstallFolderUnknown = QStringLiteral(
    "Impossibile determinare la cartella di installazione: il programma non può proseguire.");

// `levels` elements named `tag`, each inside the one before.
QByteArray nested(const QByteArray &tag, int levels)
{
    return QByteArray("<" + tag + ">").repeated(levels) + QByteArray("</" + tag + ">").repeated(levels);
}

// Every file below `folder`, by its path relative to it as bytes: names that
// are not UTF-8 are listed too.
QList<QByteArray> filesBelow(const std::filesystem::path &folder)
{
    QList<QByteArray> files;
    for (const auto &item : std::filesystem::recursive_directory_iterator(folder)) {
        if (!item.is_directory())
            files << QByteArray::fromStdString(item.path().lexically_relative(folder).native());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A folder whose name is not valid UTF-8, removed with everything in it.
class ForeignFolder {
public:
    explicit ForeignFolder(const QString &parent)
        : m_path(std::filesystem::path(QFile::encodeName(parent).toStdString()) / "install-\xff\xfe")
    {
        std::filesystem::create_directories(m_path);
    }
    ~ForeignFolder() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace

// Damaged and hostile files in the install folder, and an install folder the
// launcher cannot name: each ends cleanly, in bounded time and stack, and
// nothing is written where the launcher does not belong.
class TestHostileFiles : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void installFolderUnknown_data();
    void installFolderUnknown();
    void installFolderNotUtf8WritesNothing();

    void deepNesting_data();
    void deepNesting();
    void manySiblingsKeepTheRules();
    void userRecordReadsBack_data();
    void userRecordReadsBack();
    void fileThatIsNoDocument_data();
    void fileThatIsNoDocument();

private:
    std::unique_ptr<InstallFolder> m_install;
};

void TestHostileFiles::init()
{
    m_install = std::make_unique<InstallFolder>();
}

void TestHostileFiles::cleanup()
{
    m_install.reset();
    Termination::clearRecordedEnd();
}

void TestHostileFiles::installFolderUnknown_data()
{
    QTest::addColumn<QString>("executableDir");
    // Relative to the test's install folder when it does not start with "/".
    QTest::newRow("folder that does not exist") << QStringLiteral("gone/KolviStart.app/Contents/MacOS");
    QTest::newRow("name decoded with replacement characters")
        << QStringLiteral("install-\uFFFD\uFFFD/KolviStart.app/Contents/MacOS");
    QTest::newRow("relative path") << QStringLiteral("=KolviStart.app/Contents/MacOS");
    QTest::newRow("fewer than three folders above") << QStringLiteral("/tmp");
    QTest::newRow("the root") << QStringLiteral("/");
}

// The folder the executable lies in cannot be named: the run ends with a
// message before anything is written, never falling back to "/" or to the
// current folder.
void TestHostileFiles::installFolderUnknown()
{
    QFETCH(QString, executableDir);
    QString folder = executableDir;
    if (folder.startsWith(QLatin1Char('=')))
        folder = folder.mid(1);
    else if (!folder.startsWith(QLatin1Char('/')))
        folder = m_install->filePath(folder);
    if (folder.contains(QChar::ReplacementCharacter))
        QVERIFY(QDir().mkpath(folder));
    AppUtils::setExecutableDirForTesting(folder);

    DialogRecorder dialogs;
    QCOMPARE(endOf([] { AppUtils::getAppPath(); }), 0);
    QCOMPARE(dialogs.messages, QStringList{kInstallFolderUnknown});
}

// The launcher run from a folder whose path is not valid UTF-8, as Linux
// allows: it says so and writes nothing, neither in the install folder nor in
// the current folder nor below "/".
void TestHostileFiles::installFolderNotUtf8WritesNothing()
{
    XvfbDisplay x;
    if (!x.isRunning())
        QFAIL("Xvfb could not be started: the message box cannot be answered");
    QTemporaryDir scratch;
    ForeignFolder install(scratch.path());
    const auto bundle = install.path() / "KolviStart.app/Contents/MacOS";
    std::filesystem::create_directories(bundle);
    std::filesystem::copy_file(KOLVI_LAUNCHER_BINARY, bundle / "KolviStart");
    // Started through a link with a plain name; the kernel still reports the
    // executable's real path.
    std::filesystem::create_directory_symlink(install.path(), QFile::encodeName(scratch.filePath("via")).toStdString());
    QVERIFY(QDir().mkpath(scratch.filePath("current")));
    QVERIFY(QDir().mkpath(scratch.filePath("tools")));
    const bool rootHadStartXml = QFileInfo::exists("/start.xml");
    const bool rootHadSettings = QFileInfo::exists("/Settings");
    // Should the launcher ever fall back to "/" again, run as root it writes
    // there: take away what it wrote once the test has seen it.
    const auto restoreRoot = qScopeGuard([&] {
        if (!rootHadStartXml)
            QFile::remove("/start.xml");
        if (!rootHadSettings)
            std::filesystem::remove_all("/Settings");
    });

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", fakesDir() + QLatin1Char(':') + environment.value("PATH"));
    environment.insert("KOLVI_FAKE_LOG_DIR", scratch.filePath("tools"));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", x.display());
    QProcess run;
    endWithTest(run);
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory(scratch.filePath("current"));
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setStandardOutputFile(scratch.filePath("output.log"));
    run.start(scratch.filePath("via/KolviStart.app/Contents/MacOS/KolviStart"), {});
    QVERIFY(run.waitForStarted(30000));
    const bool boxShown = x.typeInto(XvfbDisplay::messageBox(), {"Return"});
    if (!boxShown)
        run.kill();
    QVERIFY(run.waitForFinished(60000));
    QVERIFY2(boxShown, qPrintable(x.describeWindows()));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);

    QCOMPARE(filesBelow(install.path()), QList<QByteArray>{"KolviStart.app/Contents/MacOS/KolviStart"});
    QVERIFY(QDir(scratch.filePath("current")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    QVERIFY(QDir(scratch.filePath("tools")).isEmpty());
    QCOMPARE(QFileInfo::exists("/start.xml"), rootHadStartXml);
    QCOMPARE(QFileInfo::exists("/Settings"), rootHadSettings);
}

void TestHostileFiles::deepNesting_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("parses");
    QTest::newRow("at the bound") << Xml::kMaxDepth << true;
    QTest::newRow("one level over") << Xml::kMaxDepth + 1 << false;
    QTest::newRow("50,000 levels") << 50000 << false;
    QTest::newRow("100,000 levels") << 100000 << false;
}

// A document nested deeper than the bound does not parse, wherever it comes
// from; one at the bound is read whole.
void TestHostileFiles::deepNesting()
{
    QFETCH(int, depth);
    QFETCH(bool, parses);

    // A login answer: answer, user, then the nesting inside a field.
    const QByteArray answer = "<answer><result>ok</result><user><user_id>42</user_id>"
                              + nested("f", depth - 2) + "</user></answer>";
    Xml root;
    QCOMPARE(root.LoadXml(QString::fromUtf8(answer)), parses);
    QCOMPARE(root.FindChild("result").has_value(), parses);

    // start.xml: the nesting inside the net section.
    m_install->writeFile("start.xml", "<start><env><target>mac</target><exec>Kolvi</exec></env><net>"
                                          + nested("n", depth - 2) + "</net></start>");
    m_install->loadConfig();
    const QVariantMap config = App::instance().configuration().configData;
    QCOMPARE(config.contains("env"), parses);
    if (parses) {
        QVariantMap level = config.value("net").toMap();
        for (int i = 3; i < depth; ++i)
            level = level.value("n").toMap();
        QCOMPARE(level.value("n"), QVariant(QString()));
    }

    // user.xml.
    m_install->writeFile("Settings/Info/user.xml", "<user><user_id>42</user_id><username>mario</username>"
                                                       + nested("f", depth - 1) + "</user>");
    QCOMPARE(User().checkUser(), parses);

    // A file list, nested inside an entry, and before its build: the build
    // read, which builds no tree, holds to the same bound.
    const QString remoteList = m_install->filePath("_updates/remote.xml");
    m_install->writeFile("_updates/remote.xml", "<list><build>7</build><files><file><name>a</name>"
                                                    + nested("f", depth - 3) + "</file></files></list>");
    QCOMPARE(FileList::Document::load(remoteList).count(), parses ? 1 : 0);
    m_install->writeFile("_updates/remote.xml", "<list>" + nested("f", depth - 1) + "<build>7</build></list>");
    QCOMPARE(FileList::readBuild(remoteList), parses ? QStringLiteral("7") : QString());
}

// Tens of thousands of leaves in one section and a tag repeated as often are
// read by the usual rules, in time that grows linearly (bench_config shows
// the growth).
void TestHostileFiles::manySiblingsKeepTheRules()
{
    constexpr int kLeaves = 80000;
    constexpr int kRepeats = 20000;
    QByteArray leaves;
    for (int i = 0; i < kLeaves; ++i)
        leaves += "<k" + QByteArray::number(i) + ">v" + QByteArray::number(i) + "</k" + QByteArray::number(i) + ">";
    QByteArray first = "<a>";
    for (int i = 0; i < kRepeats; ++i)
        first += "<x" + QByteArray::number(i) + ">" + QByteArray::number(i) + "</x" + QByteArray::number(i) + ">";
    first += "</a>";
    m_install->writeFile("start.xml", "<start><env><target>mac</target><exec>Kolvi</exec>" + leaves
                                          + "<k7>again</k7></env><net>" + first
                                          + QByteArray("<a>later</a>").repeated(kRepeats)
                                          + "</net><env><exec>second</exec></env></start>");
    m_install->loadConfig();
    const AppConfig &config = App::instance().configuration();

    QCOMPARE(config.configData.size(), 2);
    QCOMPARE(config.text("env", "exec"), QStringLiteral("Kolvi"));
    const QVariantMap env = config.configData.value("env").toMap();
    QCOMPARE(env.size(), kLeaves + 2);
    QCOMPARE(config.text("env", "k79999"), QStringLiteral("v79999"));
    // A repeated leaf keeps its last text.
    QCOMPARE(config.text("env", "k7"), QStringLiteral("again"));
    // Every occurrence of a tag whose first element has children gives that
    // first element's dictionary.
    const QVariantMap a = config.configData.value("net").toMap().value("a").toMap();
    QCOMPARE(a.size(), kRepeats);
    QCOMPARE(a.value("x19999"), QVariant(QStringLiteral("19999")));
}

void TestHostileFiles::userRecordReadsBack_data()
{
    QTest::addColumn<User::Record>("record");
    // What a login answer gives for <a:user_id> when its xmlns:a stands on
    // an ancestor: the declaration does not come along into user.xml.
    QTest::newRow("prefixed field names")
        << User::Record{{"a:user_id", "42"}, {"username", "mario"}, {"xmlns:e", "y"}};
    QTest::newRow("line ends, tabs and blanks")
        << User::Record{{"user_id", " 42 "}, {"note", "one\r\ntwo\rthree\n"}, {"tab", "\t"}, {"blank", " "}};
    QTest::newRow("markup in texts")
        << User::Record{{"user_id", "<42>"}, {"username", "a & b ]]> \"c\" 'd'"}, {"cdata", "<![CDATA[x]]>"}};
    // Escaped in one pass: a long text of markup characters is stored at once.
    QTest::newRow("long field of markup characters")
        << User::Record{{"user_id", "42"}, {"note", QString(QByteArray("<&").repeated(1 << 20))}};
    QTest::newRow("beyond ASCII") << User::Record{{"user_id", "42"}, {"nome_è", "Mário 😀"}, {"empty", ""}};
}

// What updateUser writes, the next start reads back exactly.
void TestHostileFiles::userRecordReadsBack()
{
    QFETCH(User::Record, record);
    m_install->loadConfig();
    User().updateUser(record);
    QCOMPARE(User().record(), std::optional<User::Record>(record));
}

void TestHostileFiles::fileThatIsNoDocument_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a valid record over the size bound") << QStringLiteral("large");
    QTest::newRow("a pipe that nobody writes") << QStringLiteral("pipe");
    QTest::newRow("a link to an endless device") << QStringLiteral("device");
}

// A user.xml that cannot be a document of the launcher reads as no record,
// at once: the start-up goes to the login. A remote.xml of that kind has no
// build, though the build stands whole at its start.
void TestHostileFiles::fileThatIsNoDocument()
{
    QFETCH(QString, kind);
    m_install->loadConfig();
    const auto place = [&](const QString &file, const QByteArray &head, const QByteArray &tail) {
        const QString path = m_install->filePath(file);
        if (kind == "large") {
            m_install->writeFile(file, head + QByteArray(Xml::kMaxDocumentSize + 1 - head.size() - tail.size(), 'm')
                                           + tail);
            QCOMPARE(QFileInfo(path).size(), Xml::kMaxDocumentSize + 1);
        } else if (kind == "pipe") {
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QVERIFY(QFile::link("/dev/zero", path));
        }
    };
    place("Settings/Info/user.xml", "<user><user_id>42</user_id><username>", "</username></user>");
    QVERIFY(!User().checkUser());
    QVERIFY(QDir().mkpath(m_install->filePath("_updates")));
    place("_updates/remote.xml", "<list><build>7</build><files><file><name>", "</name></file></files></list>");
    QCOMPARE(FileList::readBuild(m_install->filePath("_updates/remote.xml")), QString());
}

KOLVI_TEST_MAIN(TestHostileFiles)
#include "tst_hostilefiles.moc"
