/*
 * Drives the update window's download phase end to end against an in-process fake web service,
 * then checks which request targets arrived, what landed in the updates folder, which dialogs were
 * recorded and which termination code ended the run. run() hands the window a download list, calls
 * DownloadFiles and waits for a recorded end code. A blocking queued connection on the move-files
 * worker's start fills a HandOver snapshot of labels, counters and folder contents before anything
 * is moved. A second connection records a Sample at every progress event of the download client.
 * The last test drives HTTPDownloader alone, with no window.
 */
#include "core/App.h"
#include "core/AppUtils.h"
#include "core/FileList.h"
#include "core/LocalizedStrings.h"
#include "core/UpdatesFolder.h"
#include "platform/run/LineEnd.h"
#include "platform/run/Termination.h"
#include "platform/fs/Volume.h"
#include "support/FakeWebService.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"
#include "updater/HTTPDownloader.h"
#include "updater/MoveFilesWorker.h"
#include "updater/UpdaterWindow.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>

using namespace std::chrono_literals;
using TestSupport::FakeAnswer;
using TestSupport::FakeWebService;
using Fault = FakeAnswer::Fault;

namespace {

// Milliseconds (30 s) allowed for a whole run, a QTRY wait or a signal wait; a run that needs
// longer counts as not ended.
constexpr auto kRunTimeout = 30000;

// Hex MD5 of the bytes, the form stored in an entry's digest, so a served body equal to `bytes`
// matches its listing.
QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Builds a list entry whose size and digest describe `content`, so the served body is accepted
// only if it is exactly `content`. The local path comes from the name mapping; by the test
// expectations, "files/mac/lib/a.jar" lands at "lib/a.jar".
FileList::DownloadEntry listed(const QString &serverPath, const QByteArray &content)
{
    FileList::DownloadEntry entry;
    entry.remoteFileName = serverPath;
    entry.remoteFileSize = content.size();
    entry.remoteFileHash = md5Hex(content);
    // As the check maps it for start.xml's target, "mac".
    entry.localPath = AppUtils::NameMapping(QStringLiteral("mac")).map(serverPath);
    return entry;
}

// An entry whose place below the updates folder is `localPath` as it is.
FileList::DownloadEntry placed(const QString &serverPath, const QString &localPath)
{
    // The "elsewhere" content only fills size and digest; the mapped local path is then
    // overwritten, so a path that no mapping would produce can reach the downloads.
    FileList::DownloadEntry entry = listed(serverPath, "elsewhere");
    entry.localPath = localPath;
    return entry;
}

FakeAnswer served(const QByteArray &body)
{
    // Every plain answer is a 200 with the whole body; faults are added on top by faulty().
    return FakeAnswer::withStatus(200, body);
}

FakeAnswer faulty(Fault fault, const QByteArray &body, bool announceLength = true)
{
    // Copies the fault and the length flag onto a 200 answer; by default the length stays
    // announced.
    FakeAnswer answer = served(body);
    answer.fault = fault;
    answer.announceLength = announceLength;
    return answer;
}

QByteArray content(char fill, qsizetype size)
{
    return QByteArray(size, fill);
}

// Every file below `folder` but the bookkeeping files, relative, sorted.
QStringList filesBelow(const QString &folder)
{
    // Hidden and system files are included, so a leftover under any name is seen.
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(folder).relativeFilePath(it.next());
        // Only the remote list at the top of the folder is skipped; the list is written by init()
        // and is not a download result.
        if (relative != UpdatesFolder::kRemoteListName)
            files << relative;
    }
    // Sorting makes comparisons independent of the iteration order of the file system.
    files.sort();
    return files;
}

QString downloadErrorText(const QString &name, int status)
{
    // The dialog text expected for a given-up entry: the localized template with {name} filled,
    // two line ends, then the status. For "bad.txt" and 404 it ends in "Status Code: 404".
    return LocalizedStrings::fill(LocalizedStrings::kUpdaterDownloadError(), QStringLiteral("{name}"), name)
           + kLineEnd + kLineEnd + QStringLiteral("Status Code: ") + QString::number(status);
}

// What the window showed and held when it handed over to the install phase.
struct HandOver {
    // Stays false if the install phase never starts, which the connection-failure and disk tests
    // expect.
    bool reached = false;
    UpdaterWindow::Phase phase = UpdaterWindow::Phase::Opening;
    // The -1 defaults differ from any value a real snapshot holds, so a missing snapshot cannot
    // pass a comparison with a real count.
    qint64 downloadIndex = -1;
    quint64 totalDownloadedSize = 0;
    qint64 skippedDownloads = -1;
    qint64 retry = -1;
    int bar = -1;
    int partBar = -1;
    // Starts true so that `!partShown` holds only if a snapshot actually found both part widgets
    // hidden.
    bool partShown = true;
    QString status;
    QString progress;
    QString extra;
    QStringList files;
    // What each of those files held, before the install phase moved them.
    QMap<QString, QByteArray> contents;
};

// The window at one progress event of the download client.
struct Sample {
    // The window's download index at the event; the progress label is expected to show index + 1.
    qint64 index = 0;
    qint64 retry = 0;
    QString progress;
    QString part;
};

} // namespace

// The download phase of the update window, driven in-process against the fake
// web service: the window is never shown (showing it would run the real start
// decision), the check phase's results are set by hand, and the install
// worker is held until the updates folder has been looked at.
class TestDownloads : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void addresses_data();
    void addresses();
    void downloadsEveryEntry();
    void failedAttempts_data();
    void failedAttempts();
    void laterAttemptSucceeds_data();
    void laterAttemptSucceeds();
    void entryWithoutDigestTakenAsItComes();
    void destinationsOutsideUpdatesNeverRequested();
    void connectionFailureEndsRun_data();
    void connectionFailureEndsRun();
    void localWriteFailureIsAFailedSave_data();
    void localWriteFailureIsAFailedSave();
    void stopButtonLeavesNothing();
    void partialFileChangedMeanwhile_data();
    void partialFileChangedMeanwhile();

private:
    void useHost(const QString &wwwhost);
    // Starts the download phase with `entries` and waits until the run ends
    // with status 0; a run that ends otherwise, or not at all, is described.
    [[nodiscard]] bool run(const QList<FileList::DownloadEntry> &entries);
    QString whatWasShown() const;
    // The folder below the install folder where downloads are written and later moved from.
    QString updatesFolder() const { return m_install->filePath(QStringLiteral("_updates")); }
    QList<TestSupport::RecordedRequest> requestsFor(const QByteArray &target) const;
    // `attempts` requests for `target`, each at least the pause after the one before.
    [[nodiscard]] bool pausedAttempts(const QByteArray &target, int attempts) const;

    // Declared first so it is destroyed last; cleanup() also resets it after the others.
    std::unique_ptr<FakeWebService> m_service;
    std::unique_ptr<TestSupport::InstallFolder> m_install;
    std::unique_ptr<TestSupport::FakeTools> m_tools;
    std::unique_ptr<TestSupport::DialogRecorder> m_dialogs;
    // A guarded pointer: it becomes null once the window is deleted, which cleanup() checks.
    QPointer<UpdaterWindow> m_window;
    HandOver m_handOver;
    // Filled by the ReceiveProgress connection in order of events, one per event.
    QList<Sample> m_samples;
};

void TestDownloads::init()
{
    // Clears an end code left by an earlier test, or run() could take it as this run's end.
    Termination::clearRecordedEnd();
    m_service = std::make_unique<FakeWebService>();
    // The test stops here if the fake service could not listen; nothing later would work.
    QVERIFY(m_service->isListening());
    m_install = std::make_unique<TestSupport::InstallFolder>();
    m_install->makeMainProgram();
    // Points the start configuration at the fake service, so every download address starts with
    // its base address.
    useHost(m_service->baseAddress());
    m_tools = std::make_unique<TestSupport::FakeTools>();
    m_dialogs = std::make_unique<TestSupport::DialogRecorder>();
    // A fresh snapshot per test, so `reached` reflects only this test's run.
    m_handOver = HandOver();
    m_samples.clear();

    // Created without a parent; cleanup() closes it and expects the deferred delete to remove it.
    m_window = new UpdaterWindow();
    m_window->Bootstrap();
    // The commit after the install phase reads the list the run fetched.
    m_install->writeFile(QStringLiteral("_updates/remote.xml"), "<list><build>B2</build><files></files></list>");

    // Held on the worker's thread until the main thread has taken the
    // snapshot, so nothing has been installed yet.
    connect(
        m_window->MoveFilesWorkerImpl(), &QThread::started, m_window,
        [this] {
            // With a blocking queued connection the worker thread waits until this lambda has run
            // on the main thread, so the folder is read before any file is moved. The values are
            // read there, not on the worker thread.
            m_handOver.reached = true;
            m_handOver.phase = m_window->phase();
            m_handOver.downloadIndex = m_window->downloadIndex();
            m_handOver.totalDownloadedSize = m_window->totalDownloadedSize();
            m_handOver.skippedDownloads = m_window->skippedDownloads();
            m_handOver.retry = m_window->MyDownloader()->retry();
            m_handOver.bar = m_window->m_progressBar()->value();
            m_handOver.partBar = m_window->m_partProgressBar()->value();
            // The part area counts as shown if either the part bar or its label is still visible.
            m_handOver.partShown = !m_window->m_partProgressBar()->isHidden()
                                   || !m_window->lblPartProgress()->isHidden();
            m_handOver.status = m_window->lblStatus()->text();
            m_handOver.progress = m_window->lblProgress()->text();
            m_handOver.extra = m_window->lblExtra()->text();
            m_handOver.files = filesBelow(updatesFolder());
            // Contents are read through the install folder with the "_updates/" prefix, matching
            // updatesFolder().
            for (const QString &file : std::as_const(m_handOver.files))
                m_handOver.contents.insert(file, m_install->readFile(QStringLiteral("_updates/") + file));
        },
        Qt::BlockingQueuedConnection);
    // Connected after the window's own handler: the labels are up to date.
    connect(m_window->MyDownloader(), &HTTPDownloader::ReceiveProgress, m_window, [this] {
        // Runs after the window's own progress handler, so the labels read here already show this
        // event.
        m_samples.append({m_window->downloadIndex(), m_window->MyDownloader()->retry(),
                          m_window->lblProgress()->text(), m_window->lblPartProgress()->text()});
    });
}

void TestDownloads::cleanup()
{
    // Closing is expected to delete the window later; a window already gone has nothing to close.
    if (m_window)
        m_window->close();
    // Processes the pending deferred delete, so the guarded pointer is null by the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!m_window);
    // Clears the end code this test recorded before the helpers go away.
    Termination::clearRecordedEnd();
    // Torn down in reverse order of creation; the service goes last.
    m_dialogs.reset();
    m_tools.reset();
    m_install.reset();
    m_service.reset();
}

void TestDownloads::useHost(const QString &wwwhost)
{
    // Rewrites the start file with the given host and reloads the configuration, so a test can
    // change host after init(), as addresses() and the host-down case do.
    m_install->writeStartXml(QStringLiteral("Kolvi"), wwwhost);
    m_install->loadConfig();
}

bool TestDownloads::run(const QList<FileList::DownloadEntry> &entries)
{
    // The estimate passed to the window is the sum of the listed sizes. For 300 KiB, 700 and 0
    // bytes it is 307900.
    quint64 estimatedSize = 0;
    for (const FileList::DownloadEntry &entry : entries)
        estimatedSize += quint64(entry.remoteFileSize);
    m_window->setDownloads(entries, estimatedSize);
    // A run that ends synchronously inside DownloadFiles is a failure here, since every test
    // expects the run to end later.
    if (const auto end = TestSupport::endOf([this] { m_window->DownloadFiles(); })) {
        qWarning().noquote() << QStringLiteral("The run ended at once with %1.\n").arg(*end) + whatWasShown();
        return false;
    }
    // Polls until any end code is recorded or kRunTimeout passes; only code 0 is success, and even
    // runs that showed an error dialog are expected to end with 0.
    const bool ended = QTest::qWaitFor([] { return Termination::recordedEnd().has_value(); }, kRunTimeout);
    if (ended && *Termination::recordedEnd() == 0)
        return true;
    // The warning says whether the run ended with another code or never ended, followed by the
    // window's labels, the dialogs and the requests.
    const QString end = ended ? QStringLiteral("ended with %1").arg(*Termination::recordedEnd())
                              : QStringLiteral("had not ended within %1 ms").arg(kRunTimeout);
    qWarning().noquote() << QStringLiteral("The run %1, not with 0.\n").arg(end) + whatWasShown();
    return false;
}

QString TestDownloads::whatWasShown() const
{
    // Diagnostic text only, and it needs to work after the window has gone.
    QStringList shown;
    if (m_window) {
        shown << QStringLiteral("window: \"%1\" \"%2\" \"%3\" \"%4\"")
                     .arg(m_window->lblStatus()->text(), m_window->lblProgress()->text(),
                          m_window->lblPartProgress()->text(), m_window->lblExtra()->text());
    } else {
        shown << QStringLiteral("window: gone");
    }
    for (const QString &message : std::as_const(m_dialogs->messages))
        shown << QStringLiteral("message: ") + message;
    for (const TestSupport::RecordedRequest &request : m_service->requests())
        shown << QStringLiteral("request: ") + QString::fromUtf8(request.target);
    return shown.join(QLatin1Char('\n'));
}

QList<TestSupport::RecordedRequest> TestDownloads::requestsFor(const QByteArray &target) const
{
    QList<TestSupport::RecordedRequest> found;
    for (const TestSupport::RecordedRequest &request : m_service->requests()) {
        // Targets are compared byte for byte, so a differently escaped address does not count.
        if (request.target == target)
            found << request;
    }
    return found;
}

bool TestDownloads::pausedAttempts(const QByteArray &target, int attempts) const
{
    const auto requests = requestsFor(target);
    // The count must be exact; an extra or a missing attempt fails before the gaps are looked at.
    if (requests.size() != attempts) {
        qWarning().noquote() << QStringLiteral("%1 requests for %2, not %3")
                                    .arg(requests.size())
                                    .arg(QString::fromUtf8(target))
                                    .arg(attempts);
        return false;
    }
    // Each attempt must arrive at least one second after the previous one. For 4 attempts there
    // are 3 gaps, so at least 3 s in all.
    for (int i = 1; i < requests.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].arrived
                                                                               - requests[i - 1].arrived);
        if (gap < 1000ms) {
            qWarning().noquote() << QStringLiteral("attempt %1 followed after %2 ms").arg(i + 1).arg(gap.count());
            return false;
        }
    }
    return true;
}

void TestDownloads::addresses_data()
{
    // Appended to the service's base address to form the configured host.
    QTest::addColumn<QString>("hostEnd");
    QTest::addColumn<QString>("serverPath");
    QTest::addColumn<QString>("address"); // after the host
    // The raw target the fake service sees, compared with the recorded request.
    QTest::addColumn<QByteArray>("requestTarget");
    QTest::addColumn<QString>("localPath");

    QTest::newRow("blank in folder and name")
        << "" << "data/my folder/a b.txt" << "/data/my folder/a%20b.txt" << QByteArray("/data/my%20folder/a%20b.txt")
        << "data/my folder/a b.txt";
    // '#' becomes %23 and '%' becomes %25, so neither is read as a fragment or as an escape when
    // the request is made.
    QTest::newRow("hash and percent in name")
        << "" << "data/a#1%2.txt" << "/data/a%231%252.txt" << QByteArray("/data/a%231%252.txt") << "data/a#1%2.txt";
    // Letters outside ASCII are percent-encoded from UTF-8, so 'à' turns into %C3%A0.
    QTest::newRow("letters beyond ASCII in name")
        << "" << "data/città.txt" << "/data/citt%C3%A0.txt" << QByteArray("/data/citt%C3%A0.txt") << "data/città.txt";
    QTest::newRow("no slash") << "" << "readme.txt" << "/readme.txt" << QByteArray("/readme.txt") << "readme.txt";
    // A leading slash in the server path is kept, which gives a double slash after the host; the
    // mapping still puts the file at "tool.bin".
    QTest::newRow("leading slash") << "" << "/files/mac/tool.bin" << "//files/mac/tool.bin"
                                   << QByteArray("//files/mac/tool.bin") << "tool.bin";
    // A host ending in a slash is not trimmed either, so the target starts with "//".
    QTest::newRow("host ending in slash")
        << "/" << "data/x.txt" << "//data/x.txt" << QByteArray("//data/x.txt") << "data/x.txt";
}

void TestDownloads::addresses()
{
    QFETCH(QString, hostEnd);
    QFETCH(QString, serverPath);
    QFETCH(QString, address);
    QFETCH(QByteArray, requestTarget);
    QFETCH(QString, localPath);

    const QString host = m_service->baseAddress() + hostEnd;
    // First checks the pure address function against the expected string, with no request made.
    QCOMPARE(HTTPDownloader::downloadAddress(host, serverPath), m_service->baseAddress() + address);

    // Served only under the exact request target.
    useHost(host);
    const QByteArray body = "the file " + serverPath.toUtf8();
    // The answer is set only for this exact target, so a run requesting a differently escaped
    // target does not get this body.
    m_service->setPathAnswer(requestTarget, served(body));
    QVERIFY(run({listed(serverPath, body)}));
    // A single request means the first attempt already matched the target and no retry followed.
    QCOMPARE(m_service->requests().size(), 1);
    QCOMPARE(m_service->requests().first().target, requestTarget);
    QVERIFY(m_dialogs->messages.isEmpty());
    QCOMPARE(m_handOver.files, QStringList{localPath});
    QCOMPARE(m_handOver.contents.value(localPath), body);
}

void TestDownloads::downloadsEveryEntry()
{
    // 300 KiB, large enough to give several progress events.
    const QByteArray jar = content('j', 300 * 1024);
    const QByteArray text = content('t', 700);
    const QByteArray empty;
    m_service->setPathAnswer("/files/mac/lib/a.jar", served(jar));
    // Without a length the listed size stands for the file's total.
    m_service->setPathAnswer("/docs/read%20me.txt", faulty(Fault::None, text, false));
    // An empty body with the digest of empty content.
    m_service->setPathAnswer("/empty.cfg", served(empty));
    // A partial file of a run that was killed outright is not continued.
    m_install->writeFile(QStringLiteral("_updates/lib/a.jar") + UpdatesFolder::kPartialSuffix, "stale");

    QVERIFY(run({listed(QStringLiteral("files/mac/lib/a.jar"), jar), listed(QStringLiteral("docs/read me.txt"), text),
                 listed(QStringLiteral("empty.cfg"), empty)}));

    QVERIFY(m_dialogs->messages.isEmpty());
    // One request per entry: the stale partial file does not lead to a ranged or repeated request.
    QCOMPARE(m_service->requests().size(), 3);
    QVERIFY(m_handOver.reached);
    QCOMPARE(m_handOver.phase, UpdaterWindow::Phase::Installing);
    // The stale partial name is gone and a.jar holds exactly the served bytes, so nothing was
    // appended to the old "stale" content.
    QCOMPARE(m_handOver.files, (QStringList{"docs/read me.txt", "empty.cfg", "lib/a.jar"}));
    QCOMPARE(m_handOver.contents.value(QStringLiteral("lib/a.jar")), jar);
    QCOMPARE(m_handOver.contents.value(QStringLiteral("docs/read me.txt")), text);
    // Installed and recorded.
    QCOMPARE(m_install->readFile(QStringLiteral("lib/a.jar")), jar);
    QCOMPARE(m_install->readFile(QStringLiteral("_updates/build.txt")), QByteArray("B2"));
    // Equals the number of entries handled, three.
    QCOMPARE(m_handOver.downloadIndex, 3);
    // Sums the bytes received: 307200 + 700, with nothing from the empty file.
    QCOMPARE(m_handOver.totalDownloadedSize, quint64(jar.size() + text.size()));
    QCOMPARE(m_handOver.skippedDownloads, 0);
    QCOMPARE(m_handOver.bar, 100);
    QCOMPARE(m_handOver.partBar, 100);
    QVERIFY(!m_handOver.partShown);
    QCOMPARE(m_handOver.extra, QString());
    QCOMPARE(m_handOver.status, QStringLiteral("Download componenti programma ..."));
    // The 307900 bytes in all appear as 300 KB, so the label shows kilobytes without rounding up.
    QCOMPARE(m_handOver.progress, QStringLiteral("Scaricamento 3 di 3 files (300 KB di 300 KB)"));

    QVERIFY(!m_samples.isEmpty());
    for (const Sample &sample : std::as_const(m_samples)) {
        QCOMPARE(sample.retry, 0);
        // Each sample's file number is its index + 1, which ties the label to the window's index
        // at that event.
        QVERIFY2(sample.progress.startsWith(QStringLiteral("Scaricamento %1 di 3 files (").arg(sample.index + 1)),
                 qPrintable(sample.progress));
    }
    QCOMPARE(m_samples.first().index, 0);
    // However seldom the window redraws, each file's last word is its whole size.
    const auto lastOf = [this](qint64 index) {
        QString part;
        for (const Sample &sample : std::as_const(m_samples))
            part = sample.index == index ? sample.part : part;
        return part;
    };
    QCOMPARE(lastOf(0), QStringLiteral("Download: a.jar (300 KB di 300 KB)"));
    // The overall last sample belongs to the text file, so the empty file ended without a later
    // progress event.
    QCOMPARE(m_samples.last().part, QStringLiteral("Download: read me.txt (700 Byte di 700 Byte)"));
}

void TestDownloads::failedAttempts_data()
{
    QTest::addColumn<FakeAnswer>("answer");
    QTest::addColumn<int>("status");

    // The body is the listed file itself: the status alone makes it a failure.
    QTest::newRow("404") << FakeAnswer::withStatus(404, content('b', 4000)) << 404;
    QTest::newRow("400") << FakeAnswer::withStatus(400, content('b', 4000)) << 400;
    QTest::newRow("wrong body with 200") << served("not the listed file") << 200;
    // Without a length, the cut only shows against the listed size or the digest; the status is
    // still 200.
    QTest::newRow("body cut short without length") << faulty(Fault::Truncate, content('b', 4000), false) << 200;
}

void TestDownloads::failedAttempts()
{
    QFETCH(FakeAnswer, answer);
    QFETCH(int, status);

    const QByteArray bad = content('b', 4000);
    const QByteArray good = content('g', 100);
    m_service->setPathAnswer("/data/bad.txt", answer);
    m_service->setPathAnswer("/data/good.txt", served(good));
    // A copy left at the final name by an earlier run goes with the failure.
    m_install->writeFile(QStringLiteral("_updates/data/bad.txt"), "old");

    QVERIFY(run({listed(QStringLiteral("data/bad.txt"), bad), listed(QStringLiteral("data/good.txt"), good)}));

    // One first attempt plus three retries, each at least a second after the one before.
    QVERIFY(pausedAttempts("/data/bad.txt", 4));
    if (QTest::currentTestFailed())
        return;
    // The failure of one entry does not stop the next one, which is fetched once.
    QCOMPARE(requestsFor("/data/good.txt").size(), 1);
    QCOMPARE(m_dialogs->messages, QStringList{downloadErrorText(QStringLiteral("bad.txt"), status)});
    QVERIFY(m_handOver.reached);
    QCOMPARE(m_handOver.files, QStringList{"data/good.txt"});
    // Both entries are counted as handled, the failed one included.
    QCOMPARE(m_handOver.downloadIndex, 2);
    QCOMPARE(m_handOver.totalDownloadedSize, quint64(good.size()));
    // The given-up entry is counted as skipped; retry is back at 0 when the install phase starts.
    QCOMPARE(m_handOver.skippedDownloads, 1);
    QCOMPARE(m_handOver.retry, 0);
    // What arrived is installed, but with an entry given up nothing is
    // recorded: the next run checks again.
    QCOMPARE(m_install->readFile(QStringLiteral("data/good.txt")), good);
    // Neither the build number nor the local list is written, so the next run checks for updates
    // again.
    QVERIFY(!QFileInfo::exists(m_install->filePath(QStringLiteral("_updates/build.txt"))));
    QVERIFY(!QFileInfo::exists(m_install->filePath(QStringLiteral("_updates/local.xml"))));
    // Attempt k at an entry is made with k - 1 failures counted; the next
    // entry starts again from none.
    for (const Sample &sample : std::as_const(m_samples)) {
        if (sample.index == 1)
            QCOMPARE(sample.retry, 0);
    }
    // Makes sure the loop above really saw samples of the second entry, rather than passing on
    // none.
    QVERIFY(std::any_of(m_samples.cbegin(), m_samples.cend(), [](const Sample &s) { return s.index == 1; }));
}

void TestDownloads::laterAttemptSucceeds_data()
{
    QTest::addColumn<FakeAnswer>("first");

    // Each row's first answer fails; setPathAnswers then serves the whole file on the second
    // request.
    QTest::newRow("404 then 200") << FakeAnswer::withStatus(404, "Not found");
    QTest::newRow("wrong body then right one") << served("wrong");
    QTest::newRow("cut short then whole") << faulty(Fault::Truncate, content('f', 3000), false);
}

void TestDownloads::laterAttemptSucceeds()
{
    QFETCH(FakeAnswer, first);

    const QByteArray file = content('f', 3000);
    m_service->setPathAnswers("/data/f.bin", {first, served(file)});

    QVERIFY(run({listed(QStringLiteral("data/f.bin"), file)}));

    // Exactly two attempts, at least a second apart; the failure leaves no dialog and no skipped
    // entry.
    QVERIFY(pausedAttempts("/data/f.bin", 2));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_dialogs->messages.isEmpty());
    QCOMPARE(m_handOver.files, QStringList{"data/f.bin"});
    QCOMPARE(m_handOver.contents.value(QStringLiteral("data/f.bin")), file);
    QCOMPARE(m_handOver.skippedDownloads, 0);
    QCOMPARE(m_handOver.retry, 0);
    QCOMPARE(m_handOver.totalDownloadedSize, quint64(file.size()));
}

void TestDownloads::entryWithoutDigestTakenAsItComes()
{
    // The listed size (14 bytes) also differs from the 21 bytes served, and the body is still
    // expected to be kept.
    m_service->setPathAnswer("/data/free.txt", served("whatever the host has"));
    FileList::DownloadEntry entry = listed(QStringLiteral("data/free.txt"), "something else");
    // An empty digest means the body is not checked against a digest.
    entry.remoteFileHash.clear();

    QVERIFY(run({entry}));

    QCOMPARE(m_service->requests().size(), 1);
    QVERIFY(m_dialogs->messages.isEmpty());
    QCOMPARE(m_handOver.contents.value(QStringLiteral("data/free.txt")), QByteArray("whatever the host has"));
    QCOMPARE(m_handOver.skippedDownloads, 0);
}

void TestDownloads::destinationsOutsideUpdatesNeverRequested()
{
    const QByteArray ok = "ok";
    m_service->setPathAnswer("/data/first.txt", served(ok));
    m_service->setPathAnswer("/data/ok.txt", served(ok));
    // A link in the updates folder that leads out of it, as an older
    // launcher's unpacking could leave one.
    QTemporaryDir outside;
    // Creates a symbolic link "zz" inside the updates folder that points at a temporary folder
    // outside it.
    QVERIFY(QFile::link(outside.path(), updatesFolder() + QStringLiteral("/zz")));
    // Entries share folders, safe ones and the linked one, in either order:
    // the answer for one folder never stands for another.
    const QList<FileList::DownloadEntry> entries{
        listed(QStringLiteral("data/first.txt"), ok),
        listed(QStringLiteral("files/obsolete/old.txt"), "old"), // maps to the updates folder itself
        listed(QStringLiteral("../escape.txt"), "escape"),
        // Places that no mapping gives, should one reach the downloads.
        placed(QStringLiteral("abs/x.txt"), QStringLiteral("/abs/x.txt")),
        placed(QStringLiteral("data/twice.txt"), QStringLiteral("data/./twice.txt")),
        listed(QStringLiteral("zz/sub/x.txt"), "through a link"),
        listed(QStringLiteral("zz/sub/y.txt"), "through a link again"),
        listed(QStringLiteral("data/ok.txt"), ok),
    };

    // Of the eight entries only the two under "data/" with safe names are expected to be
    // requested.
    QVERIFY(run(entries));

    QCOMPARE(m_service->requests().size(), 2);
    QCOMPARE(m_service->requests().first().target, QByteArray("/data/first.txt"));
    QCOMPARE(m_service->requests().last().target, QByteArray("/data/ok.txt"));
    QVERIFY(m_dialogs->messages.isEmpty());
    QCOMPARE(m_handOver.files, (QStringList{"data/first.txt", "data/ok.txt"}));
    // Nothing is written one level above the updates folder.
    QVERIFY(!QFileInfo::exists(m_install->filePath(QStringLiteral("escape.txt"))));
    // Nothing is written through the link either.
    QVERIFY(QDir(outside.path()).isEmpty());
    // The six refused entries are skipped; downloadIndex counts only the two fetched entries.
    QCOMPARE(m_handOver.skippedDownloads, 6);
    QCOMPARE(m_handOver.downloadIndex, 2);
    // The overall bar still reaches 100 even though most entries were skipped.
    QCOMPARE(m_handOver.bar, 100);
}

void TestDownloads::connectionFailureEndsRun_data()
{
    QTest::addColumn<bool>("hostDown");
    QTest::addColumn<FakeAnswer>("answer");
    QTest::addColumn<int>("code");

    // 200 KiB, large enough that a cut or a reset happens mid-body.
    const QByteArray body = content('x', 200 * 1024);
    FakeAnswer stalledMidBody = served(body);
    stalledMidBody.fault = Fault::Trickle;
    // A 60 s pause between chunks, far longer than the 500 ms inactivity timeout set in the test.
    stalledMidBody.trickleInterval = 60s;

    // The code column holds QAbstractSocket error values, shown in the dialog after "Status Code:
    // ".
    QTest::newRow("refused") << true << FakeAnswer() << int(QAbstractSocket::ConnectionRefusedError);
    QTest::newRow("cut short with length") << false << faulty(Fault::Truncate, body)
                                           << int(QAbstractSocket::RemoteHostClosedError);
    QTest::newRow("reset") << false << faulty(Fault::Reset, body) << int(QAbstractSocket::RemoteHostClosedError);
    QTest::newRow("stalled before answering")
        << false << faulty(Fault::Silence, body) << int(QAbstractSocket::SocketTimeoutError);
    QTest::newRow("stalled mid-body") << false << stalledMidBody << int(QAbstractSocket::SocketTimeoutError);
}

void TestDownloads::connectionFailureEndsRun()
{
    QFETCH(bool, hostDown);
    QFETCH(FakeAnswer, answer);
    QFETCH(int, code);

    const QByteArray good = content('g', 100);
    const QByteArray big = content('x', 200 * 1024);
    m_service->setPathAnswer("/data/good.txt", served(good));
    m_service->setPathAnswer("/data/big.bin", answer);
    if (hostDown) {
        // Listening and then closing gives a local port with nothing listening on it, so the
        // connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        useHost(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }
    // Shortens the inactivity timeout so the silence and trickle rows end within the run timeout.
    m_window->MyDownloader()->setInactivityTimeout(500ms);

    QVERIFY(run({listed(QStringLiteral("data/good.txt"), good), listed(QStringLiteral("data/big.bin"), big)}));

    QCOMPARE(m_dialogs->messages, QStringList{LocalizedStrings::kConnectionError() + kLineEnd + kLineEnd
                                              + QStringLiteral("Status Code: ") + QString::number(code)});
    QVERIFY(LocalizedStrings::kConnectionError().endsWith(QStringLiteral("rilancia l\u2019installazione.")));
    // A connection failure ends the run before the install phase starts.
    QVERIFY(!m_handOver.reached);
    // Nothing retried; what arrived before the failure stays, whole.
    QCOMPARE(requestsFor("/data/big.bin").size(), hostDown ? 0 : 1);
    QCOMPARE(filesBelow(updatesFolder()), hostDown ? QStringList() : QStringList{"data/good.txt"});
}

enum class InTheWay { Folder, FullDisk, VolumeBelowReserve, FileSizeLimit };
Q_DECLARE_METATYPE(InTheWay)

void TestDownloads::localWriteFailureIsAFailedSave_data()
{
    QTest::addColumn<InTheWay>("inTheWay");
    QTest::addColumn<FakeAnswer>("answer");
    QTest::addColumn<qint64>("listedSize");

    FakeAnswer large = served(QByteArray());
    // 16 MiB, generated by the service, so the body is not held in the answer.
    large.generatedSize = 16 * 1024 * 1024;
    FakeAnswer endless = large;
    // 2^40 bytes without an announced length, listed as only 10 bytes in the test rows.
    endless.generatedSize = qint64(1) << 40;
    endless.announceLength = false;
    // A folder at the partial name keeps the download from being written there.
    QTest::newRow("a folder where the file goes") << InTheWay::Folder << served(content('x', 1000)) << qint64(1000);
    QTest::newRow("a file larger than the room left") << InTheWay::FullDisk << large << large.generatedSize;
    QTest::newRow("an endless body for a small file") << InTheWay::FullDisk << endless << qint64(10);
    // Far less than the room asked for between two looks: the first bytes
    // are looked at too.
    QTest::newRow("a small file onto a volume already below the reserve")
        << InTheWay::VolumeBelowReserve << served(content('s', 1000)) << qint64(1000);
    // Past the limit the system signals the process; the launcher lives on
    // and sees the write fail.
    QTest::newRow("a file larger than the file-size limit") << InTheWay::FileSizeLimit << large << large.generatedSize;
}

void TestDownloads::localWriteFailureIsAFailedSave()
{
    QFETCH(InTheWay, inTheWay);
    QFETCH(FakeAnswer, answer);
    QFETCH(qint64, listedSize);
    std::optional<TestSupport::SmallVolume> volume;
    std::optional<TestSupport::FileSizeLimit> sizeLimit;
    switch (inTheWay) {
    case InTheWay::Folder:
        // The "keep" file makes the partial name a non-empty folder.
        m_install->writeFile(QStringLiteral("_updates/data/big.bin") + UpdatesFolder::kPartialSuffix
                                 + QStringLiteral("/keep"),
                             "x");
        break;
    case InTheWay::FullDisk:
        // Room for a few MiB beyond what the launcher leaves free.
        volume.emplace(updatesFolder(), Volume::kReserveBytes + 4 * 1024 * 1024);
        KOLVI_REQUIRE_SMALL_VOLUME(*volume);
        // Written again inside the updates folder once the volume is set up there, since the
        // commit after the install phase reads it.
        m_install->writeFile(QStringLiteral("_updates/remote.xml"), "<list><build>B2</build><files></files></list>");
        break;
    case InTheWay::VolumeBelowReserve:
        // Below the big file's folder only: the good file lands on a disk
        // with room to spare.
        QVERIFY(QDir().mkpath(updatesFolder() + QStringLiteral("/data")));
        // One eighth of the reserve, so the volume is below the reserve before any byte is
        // written.
        volume.emplace(updatesFolder() + QStringLiteral("/data"), Volume::kReserveBytes / 8);
        KOLVI_REQUIRE_SMALL_VOLUME(*volume);
        break;
    case InTheWay::FileSizeLimit:
        // A 1 MiB limit against a 16 MiB body.
        sizeLimit.emplace(1024 * 1024);
        break;
    }
    const QByteArray good = content('g', 100);
    m_service->setPathAnswer("/good.txt", served(good));
    m_service->setPathAnswer("/data/big.bin", answer);
    // Listed with the digest of what is served, where that is known: a body
    // let through would be kept.
    FileList::DownloadEntry big = listed(QStringLiteral("data/big.bin"), answer.body);
    // The listed size is set per row and can differ from the content used for the digest.
    big.remoteFileSize = listedSize;

    const bool ran = run({listed(QStringLiteral("good.txt"), good), big});
    // The limit is lifted right after the run, before the checks read files from the folder.
    sizeLimit.reset();
    QVERIFY(ran);

    // Neither the connection message nor another attempt: the disk is the trouble.
    QCOMPARE(m_dialogs->messages, QStringList{QStringLiteral("Errore durante il salvataggio del file: ")
                                              + updatesFolder() + QStringLiteral("/data/big.bin")});
    QVERIFY(!m_handOver.reached);
    // A write failure is not retried: exactly one request.
    QCOMPARE(requestsFor("/data/big.bin").size(), 1);
    QStringList left = filesBelow(updatesFolder());
    // The folder placed in the way by the Folder row is not a download result and is left out.
    left.removeAll(QStringLiteral("data/big.bin.kolvistart-partial/keep"));
    QCOMPARE(left, QStringList{"good.txt"});
    if (inTheWay == InTheWay::FullDisk)
        QVERIFY(Volume::freeBytes(updatesFolder()) >= Volume::kReserveBytes);
}

void TestDownloads::stopButtonLeavesNothing()
{
    FakeAnswer slow = served(content('s', 1000));
    slow.fault = Fault::Trickle;
    // 1000 bytes sent slowly in chunks, so the stop comes while the body is still arriving.
    slow.trickleInterval = 50ms;
    m_service->setPathAnswer("/data/slow.bin", slow);
    m_window->setDownloads({listed(QStringLiteral("data/slow.bin"), content('s', 1000))}, 1000);
    // The run must not end inside DownloadFiles, or there would be nothing to stop.
    QCOMPARE(TestSupport::endOf([this] { m_window->DownloadFiles(); }), std::nullopt);
    // Two progress events mean bytes have reached the disk.
    QTRY_VERIFY_WITH_TIMEOUT(m_samples.size() >= 2, kRunTimeout);
    QVERIFY(!filesBelow(updatesFolder()).isEmpty());

    m_window->bttStop()->click();

    // The stop ends the run synchronously with code 0.
    QCOMPARE(Termination::recordedEnd(), std::optional<int>(0));
    // Stopping leaves no partial file or any other file behind.
    QCOMPARE(filesBelow(updatesFolder()), QStringList());
}

enum class Meanwhile { ByteChanged, ReplacedHalfWritten, ReplacedSameSize };
Q_DECLARE_METATYPE(Meanwhile)

void TestDownloads::partialFileChangedMeanwhile_data()
{
    // While the body arrives, someone else changes what lies under the
    // partial name: the digest is of the file as it lies on the disk, and the
    // name must still be the written file's when it is renamed into place.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("digestListed");
    QTest::addColumn<Meanwhile>("meanwhile");

    // 200 KiB and 4 MiB, so the change happens at the first progress event of a short body and of
    // a long one.
    const qint64 small = 200 * 1024;
    const qint64 large = 4 * 1024 * 1024;
    QTest::newRow("a byte changed in place") << small << true << Meanwhile::ByteChanged;
    QTest::newRow("replaced by a half-written file") << small << true << Meanwhile::ReplacedHalfWritten;
    QTest::newRow("large body replaced by a half-written file") << large << true << Meanwhile::ReplacedHalfWritten;
    QTest::newRow("replaced by a file of the same size") << small << true << Meanwhile::ReplacedSameSize;
    // Even with no digest the replaced file must not be taken as the download.
    QTest::newRow("replaced, no digest listed") << small << false << Meanwhile::ReplacedHalfWritten;
}

void TestDownloads::partialFileChangedMeanwhile()
{
    QFETCH(qint64, size);
    QFETCH(bool, digestListed);
    QFETCH(Meanwhile, meanwhile);
    // The same bytes the service generates for a body of this size.
    const QByteArray body = FakeWebService::generatedBytes(0, size);
    m_service->setPathAnswer("/data/f.bin", served(body));
    FileList::DownloadEntry entry = listed(QStringLiteral("data/f.bin"), body);
    if (!digestListed)
        entry.remoteFileHash.clear();
    // Set by hand, since the downloader is driven here without the window.
    entry.destFileName = updatesFolder() + QStringLiteral("/data/f.bin");
    // An earlier copy at the final name, expected to survive the failed attempt.
    m_install->writeFile(QStringLiteral("_updates/data/f.bin"), "old");
    const QString partial = entry.destFileName + UpdatesFolder::kPartialSuffix;

    // Used alone: no window, no retries, no dialogs.
    HTTPDownloader downloader;
    qint64 changedAt = -1;
    connect(&downloader, &HTTPDownloader::ReceiveProgress, this, [&](qint64 received) {
        // The partial file is changed at the first progress event only.
        if (changedAt >= 0)
            return;
        changedAt = received;
        if (meanwhile == Meanwhile::ByteChanged) {
            QFile file(partial);
            // Flips byte 10, keeping the size, so only the digest of the file on disk can show the
            // change.
            if (file.open(QIODevice::ReadWrite) && file.seek(10))
                file.putChar(char(~body.at(10)));
            return;
        }
        // A second launcher starting its own attempt at the same entry.
        QFile::remove(partial);
        // Half of what has arrived, or a same-size file of 'z'. If 64 KiB had arrived, the
        // replacement would hold the first 32 KiB of the body.
        const QByteArray own = meanwhile == Meanwhile::ReplacedSameSize ? QByteArray(size, 'z') : body.left(received / 2);
        // Written through the install folder with a path relative to it.
        m_install->writeFile(QDir(m_install->path()).relativeFilePath(partial), own);
    });
    QSignalSpy completed(&downloader, &HTTPDownloader::DownloadComplete);
    downloader.Download(entry, m_service->baseAddress());
    QVERIFY(completed.wait(kRunTimeout));

    // The change must come before the whole body has arrived.
    QVERIFY2(changedAt >= 0 && changedAt < size, qPrintable(QString::number(changedAt)));
    // The second argument of DownloadComplete is read as the HTTP status, which is still 200.
    QCOMPARE(completed.first().at(1).toInt(), 200);
    // A failed attempt: nothing of it is kept, the earlier copy stays.
    QCOMPARE(completed.first().at(4).toBool(), false);
    QCOMPARE(m_install->readFile(QStringLiteral("_updates/data/f.bin")), QByteArray("old"));
    // The partial name written by the replacement is also gone.
    QVERIFY(!QFileInfo::exists(partial));
}

KOLVI_TEST_MAIN(TestDownloads)
#include "tst_downloads.moc"
