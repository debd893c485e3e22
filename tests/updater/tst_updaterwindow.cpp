// The update window's run decision, its checkUpdates request, the update
// question and the commit, in-process against the fake web service.
#include "core/App.h"
#include "core/FileList.h"
#include "core/User.h"
#include "platform/ui/LauncherWindow.h"
#include "platform/run/Termination.h"
#include "support/FakeWebService.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"
#include "updater/UpdaterWindow.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>

using namespace TestSupport;

namespace {
const QString kOffline = QStringLiteral("Connessione mancante.\nImpossibile proccedere");

// Builds a checkUpdates answer by joining the pieces without escaping, so callers can pass invalid
// UTF-8, an empty build or a cut fragment; remoteList("B2") yields a list with build B2 and an
// empty files element.
QByteArray remoteList(const QByteArray &build, const QByteArray &files = QByteArray())
{
    return "<?xml version=\"1.0\"?><update><build>" + build + "</build><files>" + files + "</files></update>";
}
} // namespace

// Each slot runs against fresh fixtures made in init and dropped in cleanup, so no file, request,
// dialog or recorded end carries over between rows.
class TestUpdaterWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void controls();
    void dispatch_data();
    void dispatch();
    void checkUpdatesRequest();
    void answerKeptByteForByte();
    void unwritableRemoteList_data();
    void unwritableRemoteList();
    void failedCheckEndsTheRun();
    void checkFindsNothing();
    void waitingDownloadsInstalled_data();
    void waitingDownloadsInstalled();
    void commit();
    void commitWithoutRemoteList();
    void commitThatCannotSave_data();
    void commitThatCannotSave();
    void commitOnFullDisk();

private:
    // Shows a new window and waits until its run has ended with `status`;
    // a run that ends otherwise, or not at all, is described. A window kept
    // after its close tells in which phase the run ended.
    enum class Closed { Deleted, Kept };
    [[nodiscard]] bool runWindowEndsWith(int status, Closed closed = Closed::Deleted);
    // What the window and the run showed, for a failure message.
    QString whatWasShown() const;
    // With an empty name this gives the updates folder itself, which the full-disk tests create
    // and mount a small volume on.
    QString updates(const QString &name) const { return m_install->filePath(QStringLiteral("_updates/") + name); }
    // One entry per request whose t query value is checkUpdates, holding its p, mac and uid values
    // in that order; other requests are skipped.
    QList<QStringList> checkUpdatesRequests() const;

    std::unique_ptr<FakeWebService> m_service;
    std::unique_ptr<InstallFolder> m_install;
    std::unique_ptr<FakeTools> m_tools;
    std::unique_ptr<DialogRecorder> m_dialogs;
    std::unique_ptr<LogCapture> m_log;
    // A QPointer turns null once a window deleted on close is gone, which whatWasShown and
    // failedCheckEndsTheRun test before reading it.
    QPointer<UpdaterWindow> m_window;
};

// The order matters: the service must listen before its address goes into the start file, and the
// user is set only after the config is loaded. The update mode is reset because dispatch changes
// it, and the recorded end is cleared so an earlier test's end cannot satisfy the next wait at
// once.
void TestUpdaterWindow::init()
{
    m_service = std::make_unique<FakeWebService>();
    QVERIFY(m_service->isListening());
    m_install = std::make_unique<InstallFolder>();
    m_install->writeStartXml(QStringLiteral("Kolvi"), m_service->baseAddress());
    m_install->makeMainProgram(QStringLiteral("Kolvi"));
    m_install->storeUser();
    m_install->loadConfig();
    App::instance().setUser(std::make_unique<User>());
    QVERIFY(App::instance().currentUser().checkUser());
    App::instance().setUpdateMode(App::UpdateMode::Update);
    m_tools = std::make_unique<FakeTools>();
    m_dialogs = std::make_unique<DialogRecorder>();
    m_log = std::make_unique<LogCapture>();
    Termination::clearRecordedEnd();
}

void TestUpdaterWindow::cleanup()
{
    // Launcher windows opened by a run are closed first; then a window still alive is deleted,
    // which happens when it was kept or never shown.
    for (LauncherWindow *window : LauncherWindow::openWindows())
        window->close();
    delete m_window.data();
    // Flushes windows queued for deferred deletion while the fixtures they may touch still exist;
    // the fixtures are then dropped in the reverse order of init.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Termination::clearRecordedEnd();
    m_log.reset();
    m_dialogs.reset();
    m_tools.reset();
    m_install.reset();
    m_service.reset();
}

bool TestUpdaterWindow::runWindowEndsWith(int status, Closed closed)
{
    m_window = new UpdaterWindow();
    // With delete-on-close off, the window outlives the close that ends the run, so its phase and
    // labels stay readable.
    if (closed == Closed::Kept)
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    // Showing the window starts the run; its end is recorded by Termination, which the wait below
    // polls.
    m_window->show();
    // qWaitFor keeps the event loop turning for up to 10000 ms, so the run's queued steps and
    // network replies make progress while the test waits.
    const bool ended = QTest::qWaitFor([] { return Termination::recordedEnd().has_value(); }, 10000);
    if (ended && *Termination::recordedEnd() == status)
        return true;
    // A wrong status and no end at all both get the same report, followed by everything the run
    // showed.
    const QString end = ended ? QStringLiteral("ended with %1").arg(*Termination::recordedEnd())
                              : QStringLiteral("had not ended within 10 s");
    qWarning().noquote() << QStringLiteral("The run %1, not with %2.\n").arg(end).arg(status) + whatWasShown();
    return false;
}

// Gathers the window's four labels, every question and message, every request target and the last
// log lines into one text. With 50 log lines, mid(30) keeps the last 20; with 5, qMax gives 0 and
// all are kept.
QString TestUpdaterWindow::whatWasShown() const
{
    QStringList shown;
    if (m_window) {
        shown << QStringLiteral("window%1: \"%2\" \"%3\" \"%4\" \"%5\"")
                     .arg(m_window->isVisible() ? QString() : QStringLiteral(" (hidden)"), m_window->lblStatus()->text(),
                          m_window->lblProgress()->text(), m_window->lblPartProgress()->text(),
                          m_window->lblExtra()->text());
    } else {
        shown << QStringLiteral("window: gone");
    }
    for (const Dialogs::Question &question : std::as_const(m_dialogs->questions))
        shown << QStringLiteral("question: ") + question.text;
    for (const QString &message : std::as_const(m_dialogs->messages))
        shown << QStringLiteral("message: ") + message;
    for (const RecordedRequest &request : m_service->requests())
        shown << QStringLiteral("request: ") + QString::fromUtf8(request.target);
    const QStringList log = m_log->lines();
    shown << QStringLiteral("last lines of the log:") << log.mid(qMax(0, log.size() - 20));
    return shown.join(QLatin1Char('\n'));
}

QList<QStringList> TestUpdaterWindow::checkUpdatesRequests() const
{
    QList<QStringList> found;
    for (const RecordedRequest &request : m_service->requests())
        if (request.queryValue(QStringLiteral("t")) == QStringLiteral("checkUpdates"))
            found << QStringList{request.queryValue(QStringLiteral("p")), request.queryValue(QStringLiteral("mac")),
                                 request.queryValue(QStringLiteral("uid"))};
    return found;
}

// The window is built but never shown, so no run starts; only its fixed layout and control
// settings are checked.
void TestUpdaterWindow::controls()
{
    UpdaterWindow window;
    QCOMPARE(window.size(), QSize(600, 150));
    QCOMPARE(window.windowTitle(), QStringLiteral("Aggiornamento"));
    QCOMPARE(window.lblStatus()->geometry(), QRect(20, 10, 560, 20));
    QCOMPARE(window.lblProgress()->geometry(), QRect(20, 35, 560, 16));
    QCOMPARE(window.m_progressBar()->geometry(), QRect(20, 55, 560, 10));
    QCOMPARE(window.m_partProgressBar()->geometry(), QRect(20, 70, 560, 10));
    QCOMPARE(window.lblPartProgress()->geometry(), QRect(20, 85, 560, 16));
    QCOMPARE(window.bttStop()->geometry(), QRect(500, 110, 80, 20));
    QCOMPARE(window.lblExtra()->geometry(), QRect(20, 105, 400, 30));
    QCOMPARE(window.bttStop()->text(), QStringLiteral("Interrompi"));
    QVERIFY(!window.bttStop()->isDefault() && !window.bttStop()->autoDefault());
    QVERIFY(window.lblExtra()->font().italic());
    QVERIFY(window.lblExtra()->wordWrap());
    QCOMPARE(window.m_progressBar()->maximum(), 100);

    // Anchored sides keep their distances. A hidden window gets its resize
    // event only when shown, and showing it would start the run.
    window.resize(700, 200);
    // The size grows by 100 by 50: the status label widens from 560 to 660, the stop button moves
    // from 500,110 to 600,160 because it follows the right and bottom edges, and the extra label
    // keeps its place and size.
    QResizeEvent resized(QSize(700, 200), QSize(600, 150));
    QCoreApplication::sendEvent(&window, &resized);
    QCOMPARE(window.lblStatus()->geometry(), QRect(20, 10, 660, 20));
    QCOMPARE(window.bttStop()->geometry(), QRect(600, 160, 80, 20));
    QCOMPARE(window.lblExtra()->geometry(), QRect(20, 105, 400, 30));
}

// Each row sets the state before the run and the expected outcome: how many questions were asked,
// how many times the open tool ran, the single message if any, and the phase the kept window ended
// in.
void TestUpdaterWindow::dispatch_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QByteArray>("storedRemote"); // remote.xml before the run; empty: none
    QTest::addColumn<QByteArray>("answer"); // the checkUpdates answer
    QTest::addColumn<QByteArray>("installedBuild"); // empty: no build.txt
    QTest::addColumn<App::UpdateMode>("mode");
    QTest::addColumn<int>("questions");
    QTest::addColumn<int>("opens");
    QTest::addColumn<QString>("message");
    QTest::addColumn<UpdaterWindow::Phase>("lastPhase");

    using Phase = UpdaterWindow::Phase;
    const App::UpdateMode update = App::UpdateMode::Update;
    // Offline with no stored list there is nothing to compare against: the run shows the offline
    // message and opens nothing.
    QTest::newRow("offline, no list: offline message")
        << false << QByteArray() << remoteList("B2") << QByteArray("B1") << update << 0 << 0 << kOffline
        << Phase::Deciding;
    // When offline the answer is never fetched; the stored list's build B2 differs from the
    // installed B1, yet the main program is opened without a question.
    QTest::newRow("offline, stale list of another build: main program")
        << false << remoteList("B2") << remoteList("B3") << QByteArray("B1") << update << 0 << 1 << QString()
        << Phase::Deciding;
    // The build comparison ignores letter case: b12 and B12 count as equal, so no question is
    // asked.
    QTest::newRow("online, equal builds in another case: main program")
        << true << QByteArray() << remoteList("b12") << QByteArray("B12") << update << 0 << 1 << QString()
        << Phase::Deciding;
    QTest::newRow("online, different builds: question")
        << true << QByteArray() << remoteList("B2") << QByteArray("B1") << update << 1 << 1 << QString()
        << Phase::Asking;
    // An empty answer build against a missing build file still leads to the question.
    QTest::newRow("online, both builds empty never equal")
        << true << QByteArray() << remoteList("") << QByteArray() << update << 1 << 1 << QString() << Phase::Asking;
    // A cut answer is no list of that build, whatever its head says.
    QTest::newRow("online, equal builds in a list cut after its build: question")
        << true << QByteArray() << remoteList("B1").chopped(4) << QByteArray("B1") << update << 1 << 1 << QString()
        << Phase::Asking;
    // An empty list: the check finds nothing, and nothing is recorded.
    QTest::newRow("install mode asks nothing")
        << true << QByteArray() << remoteList("B2") << QByteArray() << App::UpdateMode::Install << 0 << 1 << QString()
        << Phase::Committing;
}

void TestUpdaterWindow::dispatch()
{
    QFETCH(bool, online);
    QFETCH(QByteArray, storedRemote);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, installedBuild);
    QFETCH(App::UpdateMode, mode);
    QFETCH(int, questions);
    QFETCH(int, opens);
    QFETCH(QString, message);
    QFETCH(UpdaterWindow::Phase, lastPhase);

    // The ping tool's exit status is what tells the run whether it is online: 0 counts as online,
    // 2 as offline.
    m_tools->setStatus(QStringLiteral("ping"), online ? 0 : 2);
    if (!storedRemote.isEmpty())
        m_install->writeFile(QStringLiteral("_updates/remote.xml"), storedRemote);
    if (!installedBuild.isEmpty())
        m_install->writeFile(QStringLiteral("_updates/build.txt"), installedBuild);
    // The answer is served in every row; offline rows prove it is never requested through the
    // count at the check on checkUpdatesRequests.
    m_service->setTaskAnswer(QStringLiteral("checkUpdates"), FakeAnswer::withStatus(200, answer));
    App::instance().setUpdateMode(mode);

    // Kept so the window's phase can still be read after the run has ended.
    QVERIFY(runWindowEndsWith(0, Closed::Kept));
    QCOMPARE(m_tools->calls(QStringLiteral("ping")).size(), 1);
    QCOMPARE(checkUpdatesRequests().size(), online ? 1 : 0);
    QCOMPARE(m_dialogs->questions.size(), questions);
    if (questions) {
        QCOMPARE(m_dialogs->questions.first().text, QStringLiteral("Nuovo aggiornamento disponibile"));
        QCOMPARE(m_dialogs->questions.first().explanation, QStringLiteral("Vuoi aggiornare ora ?"));
        QCOMPARE(m_dialogs->questions.first().actionCaption, QStringLiteral("Si"));
        QCOMPARE(m_dialogs->questions.first().cancelCaption, QStringLiteral("No"));
    }
    QCOMPARE(m_tools->calls(QStringLiteral("open")).size(), opens);
    QCOMPARE(m_dialogs->messages, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(m_window->phase(), lastPhase);
    // Nothing is recorded on any of these roads.
    QCOMPARE(QFileInfo::exists(updates(QStringLiteral("local.xml"))), false);
    QCOMPARE(m_install->readFile(QStringLiteral("_updates/build.txt")), installedBuild);
    // Offline, the stored remote list must be left exactly as it was, missing or not.
    if (!online)
        QCOMPARE(m_install->readFile(QStringLiteral("_updates/remote.xml")), storedRemote);
}

void TestUpdaterWindow::checkUpdatesRequest()
{
    // Fakes the two system tools the run reads its request values from: the OS version line and
    // the serial number line.
    m_tools->setOutput(QStringLiteral("sw_vers"), QStringLiteral("ProductName:\tMac OS X\nProductVersion:\t10.14.6\n"));
    m_tools->setOutput(QStringLiteral("ioreg"), QStringLiteral("\"IOPlatformSerialNumber\" = \"C02XG0FDH7JY\"\n"));
    m_service->setTaskAnswer(QStringLiteral("checkUpdates"), FakeAnswer::withStatus(200, remoteList("B2")));

    QVERIFY(runWindowEndsWith(0));
    const QList<QStringList> requests = checkUpdatesRequests();
    QCOMPARE(requests.size(), 1);
    // No build installed: "1"; the serial keeps the command's line end.
    const QString params = requests.first().at(0);
    // With no build file the build parameter is 1; os and osver come from the faked version
    // output, and the serial follows.
    QVERIFY2(params.startsWith(QStringLiteral("build=1&os=osx&osver=10.14.6&serial=")), qPrintable(params));
    QVERIFY2(params.endsWith(QLatin1Char('\n')), qPrintable(params));
    // The uid value must be exactly 42, while the mac value only has to be non-empty.
    QCOMPARE(requests.first().at(2), QStringLiteral("42"));
    QVERIFY(!requests.first().at(1).isEmpty());

    // The backslashes are escaped in the C++ literal, so the expected log line holds the two
    // characters backslash and t rather than a tab.
    const QString logLine = QStringLiteral("\\trequest params:\\n\\trequestTask:checkUpdates\\n\\trequestParams:") + params;
    QVERIFY2(m_log->lines().contains(logLine), qPrintable(m_log->lines().join(QLatin1Char('\n'))));
}

void TestUpdaterWindow::answerKeptByteForByte()
{
    // Not valid UTF-8, and no line end at the end: kept as it came.
    const QByteArray answer = remoteList("B\xff\xfe" "2");
    m_service->setTaskAnswer(QStringLiteral("checkUpdates"), FakeAnswer::withStatus(200, answer));
    QVERIFY(runWindowEndsWith(0));
    QCOMPARE(m_install->readFile(QStringLiteral("_updates/remote.xml")), answer);
}

// Two ways the remote list cannot be saved, both expected to end the run with the same save-error
// message.
void TestUpdaterWindow::unwritableRemoteList_data()
{
    QTest::addColumn<bool>("fullDisk");
    // A folder in the list's place cannot be replaced by a file.
    QTest::newRow("a folder in its place") << false;
    QTest::newRow("a full disk") << true;
}

void TestUpdaterWindow::unwritableRemoteList()
{
    QFETCH(bool, fullDisk);
    // The volume exists only for the full-disk row and is unmounted when the optional goes out of
    // scope.
    std::optional<SmallVolume> volume;
    if (fullDisk) {
        QVERIFY(QDir().mkpath(updates(QString())));
        // A 64 KiB volume is mounted on the updates folder, so filling it leaves no room for the
        // new list.
        volume.emplace(updates(QString()), 64 * 1024);
        KOLVI_REQUIRE_SMALL_VOLUME(*volume);
        // An older list is written before filling, so the check at the end can show that a failed
        // save leaves it whole rather than truncated.
        m_install->writeFile(QStringLiteral("_updates/remote.xml"), remoteList("B1"));
        QVERIFY(volume->fill());
    } else {
        // A folder named remote.xml with an entry inside takes the place of the list file.
        QVERIFY(QDir().mkpath(updates(QStringLiteral("remote.xml/inside"))));
    }
    m_service->setTaskAnswer(QStringLiteral("checkUpdates"), FakeAnswer::withStatus(200, remoteList("B2")));
    QVERIFY(runWindowEndsWith(0));
    QCOMPARE(m_dialogs->messages,
             QStringList{QStringLiteral("Errore durante il salvataggio del file: ") + updates(QStringLiteral("remote.xml"))});
    // After the save error the main program is not opened.
    QCOMPARE(m_tools->calls(QStringLiteral("open")).size(), 0);
    if (fullDisk)
        QCOMPARE(m_install->readFile(QStringLiteral("_updates/remote.xml")), remoteList("B1"));
}

void TestUpdaterWindow::failedCheckEndsTheRun()
{
    // An entry without its digest: the worker's error reaches the one
    // handler, and the run goes no further than its message.
    m_service->setTaskAnswer(QStringLiteral("checkUpdates"),
                             FakeAnswer::withStatus(200, remoteList("B2", "<file><name>files/mac/a.txt</name>"
                                                                          "<size>1</size></file>")));
    // The queued Action answers the update question with yes, so the run goes past the question
    // into the check.
    m_dialogs->answers.enqueue(Dialogs::Choice::Action);
    QVERIFY(runWindowEndsWith(0));
    QCOMPARE(m_dialogs->messages.size(), 1);
    QVERIFY2(m_dialogs->messages.first().contains(QStringLiteral("hash")), qPrintable(m_dialogs->messages.first()));
    QVERIFY(m_tools->calls(QStringLiteral("open")).isEmpty());
    // The check phase never ended: nothing took over half a list.
    QVERIFY(m_window);
    // The phase stays at checking and the status label keeps the checking text, which shows the
    // worker's error stopped the run there.
    QCOMPARE(m_window->phase(), UpdaterWindow::Phase::Checking);
    QCOMPARE(m_window->lblStatus()->text(), QStringLiteral("Verifica files ..."));
    QVERIFY(!QFileInfo::exists(updates(QStringLiteral("local.xml"))));
}

// The installed file's digest is served in upper case while the digest the test itself computes is
// lower case, so a match proves the comparison ignores case.
void TestUpdaterWindow::checkFindsNothing()
{
    // The builds differ, the files are the same (digests compared in any
    // letter case): nothing is fetched and nothing recorded.
    m_install->writeFile(QStringLiteral("Kolvi.app/a.txt"), "same");
    m_install->writeFile(QStringLiteral("_updates/build.txt"), "B1");
    m_service->setTaskAnswer(
        QStringLiteral("checkUpdates"),
        FakeAnswer::withStatus(200, remoteList("B2", "<file><name>files/mac/Kolvi.app/a.txt</name>"
                                                     "<hash>" + QCryptographicHash::hash("same", QCryptographicHash::Md5).toHex().toUpper()
                                                     + "</hash><size>4</size></file>")));
    // Yes is answered to the question, so only the check's own result keeps the run from fetching.
    m_dialogs->answers.enqueue(Dialogs::Choice::Action);
    QVERIFY(runWindowEndsWith(0, Closed::Kept));
    QVERIFY(m_dialogs->messages.isEmpty());
    QCOMPARE(m_window->phase(), UpdaterWindow::Phase::Committing);
    QCOMPARE(m_tools->calls(QStringLiteral("open")).size(), 1);
    // The single request is checkUpdates; no download was asked for.
    QCOMPARE(m_service->requests().size(), 1);
    // Nothing fetched means nothing committed: build.txt still holds B1.
    QCOMPARE(m_install->readFile(QStringLiteral("_updates/build.txt")), QByteArray("B1"));
    QVERIFY(!QFileInfo::exists(updates(QStringLiteral("local.xml"))));
}

void TestUpdaterWindow::waitingDownloadsInstalled_data()
{
    QTest::addColumn<QString>("beside"); // what else the updates folder holds
    QTest::addColumn<bool>("recorded");
    QTest::newRow("nothing else: the build is recorded") << QString() << true;
    QTest::newRow("an archive refused: the build is not recorded") << "refused" << false;
    // Vouched for by the check through the link, never installed as a link:
    // the installed copy stays the old one.
    QTest::newRow("the waiting copy is a link: the build is not recorded") << "link" << false;
}

void TestUpdaterWindow::waitingDownloadsInstalled()
{
    // An earlier run fetched the new file and ended before installing it:
    // nothing is left to fetch, yet the file is installed and the build
    // recorded, so that later runs stop asking; not while a listed archive
    // stays refused, nor when the file could not be installed.
    QFETCH(QString, beside);
    QFETCH(bool, recorded);
    // The lower-case hex MD5 of the new content, which the waiting copy and the listed entry
    // share.
    const QByteArray newDigest = QCryptographicHash::hash("new", QCryptographicHash::Md5).toHex();
    QByteArray entries = "<file><name>files/mac/Kolvi.app/a.txt</name><hash>" + newDigest + "</hash><size>3</size></file>";
    // A listed archive whose waiting copy matches its digest but is named, with that digest and a
    // tab, in the refused file.
    if (beside == "refused") {
        entries += "<file><name>files/mac/P.app.zip</name><hash>" + newDigest + "</hash><size>3</size></file>";
        m_install->writeFile(QStringLiteral("_updates/P.app.zip"), "new");
        m_install->writeFile(QStringLiteral("_updates/.kolvistart-refused"), newDigest + "\tP.app.zip\n");
    }
    const QByteArray list = remoteList("B2", entries);
    m_install->writeFile(QStringLiteral("Kolvi.app/a.txt"), "old");
    // The waiting copy is a symbolic link to a file whose content matches the digest, so the check
    // accepts it even though it is not installed.
    if (beside == "link") {
        m_install->writeFile(QStringLiteral("_updates/elsewhere/a.txt"), "new");
        QVERIFY(QDir().mkpath(updates(QStringLiteral("Kolvi.app"))));
        QVERIFY(QFile::link(updates(QStringLiteral("elsewhere/a.txt")), updates(QStringLiteral("Kolvi.app/a.txt"))));
    } else {
        m_install->writeFile(QStringLiteral("_updates/Kolvi.app/a.txt"), "new");
    }
    m_install->writeFile(QStringLiteral("_updates/build.txt"), "B1");
    m_service->setTaskAnswer(QStringLiteral("checkUpdates"), FakeAnswer::withStatus(200, list));
    m_dialogs->answers.enqueue(Dialogs::Choice::Action);
    QVERIFY(runWindowEndsWith(0));
    QVERIFY2(m_dialogs->messages.isEmpty(), qPrintable(m_dialogs->messages.join(QLatin1Char('\n'))));
    QCOMPARE(m_service->requests().size(), 1);
    // The link row leaves the installed file at its old content; the other rows install the
    // waiting copy.
    QCOMPARE(m_install->readFile(QStringLiteral("Kolvi.app/a.txt")), QByteArray(beside == "link" ? "old" : "new"));
    QCOMPARE(m_install->readFile(QStringLiteral("_updates/build.txt")), QByteArray(recorded ? "B2" : "B1"));
    if (recorded)
        QCOMPARE(m_install->readFile(QStringLiteral("_updates/local.xml")), list);
    else
        QVERIFY(!QFileInfo::exists(updates(QStringLiteral("local.xml"))));
    // The log names the file that was left out of the install, the reason the build is not
    // recorded.
    if (beside == "link")
        QVERIFY(m_log->lines().contains(QStringLiteral("Not recorded, the install left out: Kolvi.app/a.txt")));
    // Recorded or not, the main program is opened once.
    QCOMPARE(m_tools->calls(QStringLiteral("open")).size(), 1);
}

void TestUpdaterWindow::commit()
{
    // A build with a trailing space and a list ending in a line end check that the commit trims
    // nothing.
    const QByteArray list = remoteList("B7 ", "<file><name>a</name><hash>x</hash><size>1</size></file>") + "\n";
    m_install->writeFile(QStringLiteral("_updates/remote.xml"), list);
    m_install->writeFile(QStringLiteral("_updates/local.xml"), "old list");
    m_install->writeFile(QStringLiteral("_updates/build.txt"), "B6\n");
    auto *window = new UpdaterWindow();
    m_window = window;
    // Bootstrap is called before CommitUpdate, and the call is expected to end the run with status
    // 0.
    window->Bootstrap();
    QCOMPARE(endOf([window] { window->CommitUpdate(true); }), std::optional<int>(0));

    // The build exactly as the list holds it, no line end; the list byte for byte.
    QCOMPARE(m_install->readFile(QStringLiteral("_updates/build.txt")), QByteArray("B7 "));
    QCOMPARE(m_install->readFile(QStringLiteral("_updates/local.xml")), list);
    QCOMPARE(m_install->readFile(QStringLiteral("_updates/remote.xml")), list);
    QCOMPARE(m_tools->calls(QStringLiteral("open")).size(), 1);
    QVERIFY(m_dialogs->messages.isEmpty());
    // Nothing was left beside them.
    QCOMPARE(QDir(m_install->filePath(QStringLiteral("_updates"))).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"build.txt", "local.xml", "remote.xml"}));
}

// Committing with no remote list shows its error, writes no build, keeps the old local list and
// opens nothing.
void TestUpdaterWindow::commitWithoutRemoteList()
{
    m_install->writeFile(QStringLiteral("_updates/local.xml"), "old list");
    auto *window = new UpdaterWindow();
    m_window = window;
    window->Bootstrap();
    QCOMPARE(endOf([window] { window->CommitUpdate(true); }), std::optional<int>(0));
    QCOMPARE(m_dialogs->messages, QStringList{QStringLiteral("Lista remota non esiste. Errore durante commit")});
    QVERIFY(!QFileInfo::exists(updates(QStringLiteral("build.txt"))));
    QCOMPARE(m_install->readFile(QStringLiteral("_updates/local.xml")), QByteArray("old list"));
    QCOMPARE(m_tools->calls(QStringLiteral("open")).size(), 0);
}

void TestUpdaterWindow::commitThatCannotSave_data()
{
    // Each row makes one of the two committed files impossible to replace and says what the other
    // must hold afterwards.
    QTest::addColumn<QString>("failing");     // the file that cannot be replaced
    QTest::addColumn<QByteArray>("localAfter");
    QTest::addColumn<QByteArray>("buildAfter");
    QTest::addColumn<bool>("mainProgramOpened");
    QTest::addColumn<QString>("message"); // how the message shown begins

    const QByteArray list = remoteList("B7");
    // Without the list the build is never recorded: a recorded build with a
    // stale list would keep every later run from checking again. Nothing
    // handles that failure: the unexpected-error message ends the run.
    QTest::newRow("local.xml") << "local.xml" << QByteArray() << QByteArray("B6") << false
                               << "An error occurred. Please notify the author.  Stack: ";
    // The list is in place: the run goes on, and the next one checks again.
    QTest::newRow("build.txt") << "build.txt" << list << QByteArray() << true << "Errore durante commit";
}

void TestUpdaterWindow::commitThatCannotSave()
{
    QFETCH(QString, failing);
    QFETCH(QByteArray, localAfter);
    QFETCH(QByteArray, buildAfter);
    QFETCH(bool, mainProgramOpened);
    QFETCH(QString, message);
    m_install->writeFile(QStringLiteral("_updates/remote.xml"), remoteList("B7"));
    m_install->writeFile(QStringLiteral("_updates/build.txt"), "B6");
    // A folder that is not empty is never replaced by a file.
    QFile::remove(updates(failing));
    m_install->writeFile(QStringLiteral("_updates/") + failing + QStringLiteral("/keep"), "x");
    auto *window = new UpdaterWindow();
    m_window = window;
    window->Bootstrap();
    QCOMPARE(endOf([window] { window->CommitUpdate(true); }), std::optional<int>(0));

    QCOMPARE(m_dialogs->messages.size(), 1);
    QVERIFY2(m_dialogs->messages.first().startsWith(message), qPrintable(m_dialogs->messages.first()));
    // Only the file that was not made a folder is read back; the folder in the other's place has
    // nothing to compare.
    for (const QString &name : {QStringLiteral("local.xml"), QStringLiteral("build.txt")}) {
        if (name != failing)
            QCOMPARE(m_install->readFile(QStringLiteral("_updates/") + name), name == "local.xml" ? localAfter : buildAfter);
    }
    QCOMPARE(m_tools->calls(QStringLiteral("open")).size(), mainProgramOpened ? 1 : 0);
}

// All three files are written before the 64 KiB volume is filled, so the commit has no room for
// any new content.
void TestUpdaterWindow::commitOnFullDisk()
{
    // Every file written to a full disk: each write reports success until the
    // data would reach the disk. Nothing may be left empty or half written.
    const QByteArray list = remoteList("B7", "<file><name>a</name><hash>x</hash><size>1</size></file>");
    QVERIFY(QDir().mkpath(updates(QString())));
    SmallVolume volume(updates(QString()), 64 * 1024);
    KOLVI_REQUIRE_SMALL_VOLUME(volume);
    m_install->writeFile(QStringLiteral("_updates/remote.xml"), list);
    m_install->writeFile(QStringLiteral("_updates/local.xml"), "old list");
    m_install->writeFile(QStringLiteral("_updates/build.txt"), "B6");
    QVERIFY(volume.fill());
    auto *window = new UpdaterWindow();
    m_window = window;
    window->Bootstrap();
    QCOMPARE(endOf([window] { window->CommitUpdate(true); }), std::optional<int>(0));

    QCOMPARE(m_dialogs->messages.size(), 1);
    QVERIFY2(m_dialogs->messages.first().startsWith("An error occurred. Please notify the author.  Stack: "),
             qPrintable(m_dialogs->messages.first()));
    // Both files still hold their earlier content: the commit left neither empty nor half written,
    // and the main program is not opened.
    QCOMPARE(m_install->readFile(QStringLiteral("_updates/local.xml")), QByteArray("old list"));
    QCOMPARE(m_install->readFile(QStringLiteral("_updates/build.txt")), QByteArray("B6"));
    QCOMPARE(m_tools->calls(QStringLiteral("open")).size(), 0);
}

KOLVI_TEST_MAIN(TestUpdaterWindow)
#include "tst_updaterwindow.moc"
