/*
 * Drives the window that downloads a Java disk image and runs its installer, using a local
 * FakeWebService for the download and FakeTools for hdiutil and osascript. init creates a fresh
 * service, install folder and tools before each test function, and writes a start.xml whose
 * net/java_installer points at the service's image path. cleanup closes and deletes any launcher
 * windows left open, then releases those helpers in reverse order. Most tests call runWindow with
 * a Driver, whose callback returns false until it has acted on the window while showModal runs.
 * They then check the shared Flags, the recorded tool calls, the image file on disk and whether
 * Termination recorded an end.
 */
#include "JavaTestSupport.h"

#include "core/App.h"
#include "core/AppUtils.h"
#include "platform/net/HttpFileDownload.h"
#include "platform/ui/Spinner.h"
#include "platform/run/Termination.h"
#include "support/FakeWebService.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>

using namespace std::chrono_literals;
using namespace JavaTestSupport;
using namespace TestSupport;

// QFETCH needs this metatype so the expected column of progressValue_data can hold an empty value
// when the total cannot give a percentage.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// The service answers this path with kImage. installs compares the downloaded file byte for byte
// with kImage, so the content only has to be recognisable.
const QByteArray kImagePath = "/jdk.dmg";
const QByteArray kImage = "not really a disk image, but the bytes the service holds";

// The three ways closedEarly shuts the window: the Anulla button, the Escape key, or a close from
// the title bar as a user would do it.
enum class Closer { CancelButton, EscKey, TitleBar };
// Whether that close comes while the image is still arriving or while osascript is running the
// installer.
enum class Phase { Downloading, Installing };

} // namespace

// QFETCH needs both enums registered to read the closer and phase columns of closedEarly_data.
Q_DECLARE_METATYPE(Closer)
Q_DECLARE_METATYPE(Phase)

// The installer window against the fake web service and the fake hdiutil and
// osascript, shown modally as the start-up check shows it.
class TestJavaInstallWindow : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function, and again before each data row.
    void init();
    void cleanup();

    void layout();
    void progressValue_data();
    void progressValue();
    void installs_data();
    void installs();
    void installerOutcome_data();
    void installerOutcome();
    void failedDownload_data();
    void failedDownload();
    void closedEarly_data();
    void closedEarly();
    void missingAddressIsUnexpected();

private:
    // Points the install folder at `folder` below the test's own, with a
    // start.xml that takes the image from `imageAddress`.
    [[nodiscard]] bool useInstallFolder(const QString &folder, const QString &imageAddress);
    // The window saves the download under _updates below m_root. useInstallFolder can move m_root,
    // so read this only after any call to it.
    QString imageFile() const { return m_root + QStringLiteral("/_updates/jdk-8u161-macosx-x64.dmg"); }
    // Shows the window modally and returns its flags once it has closed.
    std::shared_ptr<JavaInstallWindow::Flags> runWindow(Driver &driver,
                                                         std::function<void(JavaInstallWindow *)> prepare = {});

    std::unique_ptr<FakeWebService> m_service;
    std::unique_ptr<InstallFolder> m_install;
    std::unique_ptr<FakeTools> m_tools;
    // The root of the install in use, set by useInstallFolder. It is either the InstallFolder's
    // own path or a subfolder of it.
    QString m_root;
};

void TestJavaInstallWindow::init()
{
    m_service = std::make_unique<FakeWebService>();
    // A service that failed to listen would make every download fail for the wrong reason.
    QVERIFY(m_service->isListening());
    m_service->setPathAnswer(kImagePath, FakeAnswer::withStatus(200, kImage));
    m_install = std::make_unique<InstallFolder>();
    m_tools = std::make_unique<FakeTools>();
    // The default root with the image served by the fake service. Tests that need another folder
    // or address call useInstallFolder again.
    QVERIFY(useInstallFolder(QString(), m_service->baseAddress() + QLatin1String(kImagePath)));
    // An end recorded by an earlier test would wrongly pass or fail the end checks made here.
    Termination::clearRecordedEnd();
    // The tests inspect and count launcher windows, so each one must start with none open.
    QVERIFY(LauncherWindow::openWindows().isEmpty());
}

void TestJavaInstallWindow::cleanup()
{
    // Closes windows a test left open, such as the one missingAddressIsUnexpected shows without a
    // modal loop.
    for (LauncherWindow *window : LauncherWindow::openWindows())
        window->close();
    // Closing only schedules deletion. Delivering DeferredDelete now destroys the windows before
    // the install folder, tools and service are reset below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Termination::clearRecordedEnd();
    // Released in the reverse of the order init created them.
    m_tools.reset();
    m_install.reset();
    m_service.reset();
}

bool TestJavaInstallWindow::useInstallFolder(const QString &folder, const QString &imageAddress)
{
    // An empty folder name means the InstallFolder's own path.
    m_root = folder.isEmpty() ? m_install->path() : m_install->filePath(folder);
    const QString executableDir = m_root + QStringLiteral("/KolviStart.app/Contents/MacOS");
    // Builds the bundle's MacOS folder below m_root and makes it the executable directory, so each
    // root gets its own.
    if (!QDir().mkpath(executableDir)) {
        qWarning("cannot make %s", qPrintable(executableDir));
        return false;
    }
    AppUtils::setExecutableDirForTesting(executableDir);
    QFile start(m_root + QStringLiteral("/start.xml"));
    if (!start.open(QIODevice::WriteOnly)) {
        qWarning("cannot write %s: %s", qPrintable(start.fileName()), qPrintable(start.errorString()));
        return false;
    }
    // Only java_installer varies between calls. It is HTML-escaped so that an address holding & or
    // < still gives well-formed XML.
    start.write("<start><env><target>mac</target><exec>Kolvi</exec></env><net><wwwhost>http://127.0.0.1:9</wwwhost>"
                "<urlserver>/request.php</urlserver><java_installer>"
                + imageAddress.toHtmlEscaped().toUtf8() + "</java_installer></net></start>");
    start.close();
    // Reloads the configuration so the new start.xml takes effect. Without this, the values from
    // the previous root would stay in force.
    m_install->loadConfig();
    return true;
}

std::shared_ptr<JavaInstallWindow::Flags>
TestJavaInstallWindow::runWindow(Driver &driver, std::function<void(JavaInstallWindow *)> prepare)
{
    // Created on the heap because the window is deleted once it has closed. The caller keeps only
    // the flags.
    auto *window = new JavaInstallWindow();
    // Runs before showModal. failedDownload uses it to shorten the downloader's inactivity
    // timeout.
    if (prepare)
        prepare(window);
    // This shared_ptr copy keeps the flags alive after the window is deleted.
    const auto flags = window->flags;
    // Blocks until the window closes; the Driver acts on the window meanwhile.
    window->showModal();
    // A timeout is only warned about here. Callers check driver.timedOut themselves.
    if (driver.timedOut)
        qWarning("The installer window did not close by itself");
    // The window goes once the event loop takes it; nothing of it may remain.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return flags;
}

void TestJavaInstallWindow::layout()
{
    // Built on the stack and not yet shown, so the first checks read the geometry exactly as
    // constructed.
    JavaInstallWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Installazione Java"));
    QCOMPARE(window.size(), QSize(600, 146));
    QCOMPARE(window.lblStatus()->geometry(), QRect(80, 20, 500, 43));
    // The small system font: two points below the system font.
    QCOMPARE(window.lblStatus()->font().pointSizeF(), QApplication::font().pointSizeF() - 2);
    QCOMPARE(window.ProgressBar1()->geometry(), QRect(20, 75, 560, 20));
    QCOMPARE(window.ProgressBar1()->maximum(), 100);
    QCOMPARE(window.PushButton1()->geometry(), QRect(500, 106, 80, 20));
    QCOMPARE(window.PushButton1()->text(), QStringLiteral("Anulla"));
    QVERIFY(!window.PushButton1()->isDefault());
    QCOMPARE(window.Canvas1()->geometry(), QRect(20, 20, 48, 48));
    QCOMPARE(window.Canvas1()->pixmap().size(), QSize(48, 48));
    QCOMPARE(window.cInstallProgress()->geometry(), QRect(20, 101, 25, 25));
    // The bar and the spinner start hidden. installs later checks where the spinner appears.
    QVERIFY(window.ProgressBar1()->isHidden());
    QVERIFY(window.cInstallProgress()->isHidden());

    // Anchored controls follow a wider, taller window; the picture stays.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Shown first so the resize reaches a native window. The extra 100 pixels of width stretch the
    // label (500 to 600) and the bar (560 to 660). The button moves right by 100 (500 to 600) and
    // down by 54 (106 to 160), keeping its distance from the bottom-right corner.
    window.resize(700, 200);
    QCOMPARE(window.lblStatus()->geometry(), QRect(80, 20, 600, 43));
    QCOMPARE(window.ProgressBar1()->geometry(), QRect(20, 75, 660, 20));
    QCOMPARE(window.PushButton1()->geometry(), QRect(600, 160, 80, 20));
    QCOMPARE(window.Canvas1()->geometry(), QRect(20, 20, 48, 48));
}

void TestJavaInstallWindow::progressValue_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<std::optional<int>>("expected");
    // Each row gives received, total and the expected whole percentage. An empty value means the
    // bar must be left as it was.
    QTest::newRow("nothing yet") << qint64(0) << qint64(100) << std::optional<int>(0);
    QTest::newRow("a third truncates") << qint64(1) << qint64(3) << std::optional<int>(33);
    QTest::newRow("two thirds truncates") << qint64(2) << qint64(3) << std::optional<int>(66);
    // 250,000,000 × 100 is 25,000,000,000, beyond the int range, yet the expected result is still
    // exactly 100.
    QTest::newRow("all") << qint64(250'000'000) << qint64(250'000'000) << std::optional<int>(100);
    // 0.29 * 100 is 28.999... in double precision; single precision rounds it to 29.
    QTest::newRow("single precision before truncation") << qint64(29) << qint64(100) << std::optional<int>(29);
    // A total of -1 and a total of 0 both give no value, so nothing is divided by zero or a
    // negative size.
    QTest::newRow("total unknown") << qint64(10) << qint64(-1) << std::optional<int>();
    QTest::newRow("total zero") << qint64(10) << qint64(0) << std::optional<int>();
}

void TestJavaInstallWindow::progressValue()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(std::optional<int>, expected);
    // First the static mapping, then the same values passed through the progress slot.
    QCOMPARE(JavaInstallWindow::progressValue(received, total), expected);

    JavaInstallWindow window;
    // 7 marks the bar's old value. A row with no expected value must leave the bar at 7.
    window.ProgressBar1()->setValue(7);
    window.Downloader_ReceiveProgress(received, total);
    QCOMPARE(window.ProgressBar1()->value(), expected.value_or(7));
    // Once cancelled, the bar no longer moves.
    window.flags->cancel = true;
    window.Downloader_ReceiveProgress(total, total);
    QCOMPARE(window.ProgressBar1()->value(), expected.value_or(7));
}

void TestJavaInstallWindow::installs_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain install folder") << QString();
    // The folder name holds blanks, both kinds of quote, and $( ) and backtick substitutions. The
    // pwned folders checked in installs could only appear if the path were run as a shell command
    // rather than passed as text.
    QTest::newRow("blanks, quotes and a command in the path")
        << QStringLiteral("Kolvi \"Start\" l'app $(mkdir pwned) `mkdir pwned2`");
}

void TestJavaInstallWindow::installs()
{
    QFETCH(QString, folder);
    // Only the second row moves the root into the named subfolder.
    if (!folder.isEmpty())
        QVERIFY(useInstallFolder(folder, m_service->baseAddress() + QLatin1String(kImagePath)));
    // Left by an earlier attempt: replaced by the new download.
    QVERIFY(QDir().mkpath(QFileInfo(imageFile()).absolutePath()));
    QFile old(imageFile());
    QVERIFY(old.open(QIODevice::WriteOnly));
    // 100000 bytes of x, which differ from kImage, so mountedBytes shows the download replaced
    // this file rather than reusing it.
    old.write(QByteArray(100000, 'x'));
    old.close();
    // The success line the window reads from the installer's output.
    m_tools->setOutput(QStringLiteral("osascript"), QStringLiteral("installer: The install was successful.\n"));
    // The installer runs until the step below has looked.
    const QString looked = m_root + QStringLiteral("/looked");
    // osascript waits until the file at looked exists, so the driver can observe the install while
    // it runs.
    m_tools->hold(QStringLiteral("osascript"), looked);

    QString mountedImage;
    QByteArray mountedBytes;
    QPoint spinnerPlace;
    Driver driver([&](JavaInstallWindow *window) {
        // Seen while the installer command runs: the spinner in its place and
        // the image on disk as the service sent it.
        if (!window->cInstallProgress()->isVisible() || m_tools->calls(QStringLiteral("osascript")).isEmpty())
            return false;
        spinnerPlace = window->cInstallProgress()->pos();
        QFile image(imageFile());
        if (image.open(QIODevice::ReadOnly))
            mountedBytes = image.readAll();
        // Creating the looked file releases the held osascript.
        QFile(looked).open(QIODevice::WriteOnly);
        return true;
    });
    const auto flags = runWindow(driver);

    QVERIFY(!driver.timedOut);
    QVERIFY(flags->isInstalled);
    QVERIFY(!flags->cancel);
    // While installing, the spinner sits at (80, 75), not at the (20, 101) it was built with.
    QCOMPARE(spinnerPlace, QPoint(80, 75));
    QCOMPARE(mountedBytes, kImage);
    // hdiutil first detaches any volume left by an earlier attempt, then attaches the fresh image,
    // then detaches it after the installer has run.
    QCOMPARE(m_tools->calls(QStringLiteral("hdiutil")),
             (QList<QStringList>{{"detach", kVolume}, {"attach", imageFile()}, {"detach", kVolume}}));
    QCOMPARE(m_tools->calls(QStringLiteral("osascript")), (QList<QStringList>{{"-e", kInstallScript}}));
    // A successful install deletes the image.
    QVERIFY(!QFileInfo::exists(imageFile()));
    QVERIFY(!QFileInfo::exists(QStringLiteral("pwned")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("pwned2")));
    QVERIFY(LauncherWindow::openWindows().isEmpty());
    // A finished install closes the window without ending the run.
    QCOMPARE(Termination::recordedEnd(), std::nullopt);
}

void TestJavaInstallWindow::installerOutcome_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("installed");
    // Status 0 with the word error in any case counts as failure, and so does any non-zero status.
    // Only the first row installs.
    QTest::newRow("success") << "installer: The install was successful.\n" << 0 << true;
    QTest::newRow("capital ERROR") << "installer: ERROR - the package is damaged\n" << 0 << false;
    QTest::newRow("mixed-case error") << "An eRRor occurred while installing\n" << 0 << false;
    QTest::newRow("error with a failing status") << "execution error: User canceled. (-128)\n" << 1 << false;
    QTest::newRow("failing status without the word") << "sh: osascript: not found\n" << 127 << false;
}

void TestJavaInstallWindow::installerOutcome()
{
    QFETCH(QString, output);
    QFETCH(int, status);
    QFETCH(bool, installed);
    m_tools->setOutput(QStringLiteral("osascript"), output);
    m_tools->setStatus(QStringLiteral("osascript"), status);
    Driver driver;
    const auto flags = runWindow(driver);
    QVERIFY(!driver.timedOut);
    QCOMPARE(flags->isInstalled, installed);
    QVERIFY(!flags->cancel);
    // Cleaned up either way.
    QCOMPARE(m_tools->calls(QStringLiteral("hdiutil")).size(), 3);
    QCOMPARE(m_tools->calls(QStringLiteral("hdiutil")).last(), (QStringList{"detach", kVolume}));
    QVERIFY(!QFileInfo::exists(imageFile()));
}

void TestJavaInstallWindow::failedDownload_data()
{
    QTest::addColumn<FakeAnswer>("answer");
    QTest::addColumn<bool>("refused");
    // One 64 KiB body reused with each fault the service can inject. Each row stores its own copy,
    // so changing fault afterwards does not alter earlier rows.
    FakeAnswer broken = FakeAnswer::withStatus(200, QByteArray(64 * 1024, 'i'));
    broken.fault = FakeAnswer::Fault::Reset;
    QTest::newRow("connection reset") << broken << false;
    broken.fault = FakeAnswer::Fault::Truncate;
    QTest::newRow("cut short") << broken << false;
    broken.fault = FakeAnswer::Fault::Close;
    QTest::newRow("closed without an answer") << broken << false;
    broken.fault = FakeAnswer::Fault::Silence;
    // Silence stalls the answer. The 300 ms inactivity timeout set in failedDownload ends the
    // wait.
    QTest::newRow("stalled") << broken << false;
    // The refused row does not use its FakeAnswer: failedDownload instead points the window at a
    // port with nothing listening.
    QTest::newRow("refused") << FakeAnswer() << true;
    QTest::newRow("not found") << FakeAnswer::withStatus(404, "<html>Not Found</html>") << false;
    QTest::newRow("server error") << FakeAnswer::withStatus(500, "<html>Oops</html>") << false;
}

void TestJavaInstallWindow::failedDownload()
{
    QFETCH(FakeAnswer, answer);
    QFETCH(bool, refused);
    if (refused) {
        // Listens on a free local port and then closes it, leaving an address with no listener for
        // the download to try.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        QVERIFY(useInstallFolder(QString(), QStringLiteral("http://127.0.0.1:%1/jdk.dmg").arg(port)));
    } else {
        m_service->setPathAnswer(kImagePath, answer);
    }
    Driver driver;
    const auto flags = runWindow(driver, [](JavaInstallWindow *window) {
        // Without this, a stalled answer would hold the test for the downloader's full default
        // timeout.
        window->Downloader()->setInactivityTimeout(300ms);
    });
    QVERIFY(!driver.timedOut);
    QVERIFY(!flags->isInstalled);
    QVERIFY(!flags->cancel);
    // A failed download leaves no partial image behind.
    QVERIFY(!QFileInfo::exists(imageFile()));
    // Nothing was mounted or installed: only the clean-up of an earlier attempt ran.
    QCOMPARE(m_tools->calls(QStringLiteral("hdiutil")), (QList<QStringList>{{"detach", kVolume}}));
    QVERIFY(m_tools->calls(QStringLiteral("osascript")).isEmpty());
}

void TestJavaInstallWindow::closedEarly_data()
{
    QTest::addColumn<Closer>("closer");
    QTest::addColumn<Phase>("phase");
    // Every closer is tried in both phases.
    QTest::newRow("cancel button while downloading") << Closer::CancelButton << Phase::Downloading;
    QTest::newRow("Esc while downloading") << Closer::EscKey << Phase::Downloading;
    QTest::newRow("title bar while downloading") << Closer::TitleBar << Phase::Downloading;
    QTest::newRow("cancel button while installing") << Closer::CancelButton << Phase::Installing;
    QTest::newRow("Esc while installing") << Closer::EscKey << Phase::Installing;
    QTest::newRow("title bar while installing") << Closer::TitleBar << Phase::Installing;
}

void TestJavaInstallWindow::closedEarly()
{
    QFETCH(Closer, closer);
    QFETCH(Phase, phase);
    // The installer stands in for one that waits for the administrator's
    // password; it notes when it starts and when it has run to its end.
    StandInTools standIns;
    const QString started = standIns.filePath(QStringLiteral("started"));
    const QString release = standIns.filePath(QStringLiteral("release"));
    const QString finished = standIns.filePath(QStringLiteral("finished"));
    // The script touches started, then checks for release every 0.1 s, up to 600 times (about 60
    // s). It then touches finished and prints a success line.
    standIns.add(QStringLiteral("osascript"),
                 QStringLiteral("touch '%1'\ni=0\n"
                                "while [ ! -e '%2' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                                "touch '%3'\necho 'installer: The install was successful.'\n")
                     .arg(started, release, finished)
                     .toUtf8());
    // 2000 bytes trickled out every 10 ms keep the image incomplete long enough to close the
    // window mid-download. Only the Downloading phase uses this answer.
    FakeAnswer slow = FakeAnswer::withStatus(200, QByteArray(2000, 'i'));
    slow.fault = FakeAnswer::Fault::Trickle;
    slow.trickleInterval = 10ms;
    if (phase == Phase::Downloading)
        m_service->setPathAnswer(kImagePath, slow);

    // With auto-quit on, closing the only window could end the run, which the end check below
    // rules out.
    LauncherWindow::setAutoQuit(true);
    bool activating = false;
    Driver driver([&](JavaInstallWindow *window) {
        // Downloading waits for the first bytes to reach disk; Installing waits for the script's
        // started file.
        const bool ready = phase == Phase::Downloading ? QFileInfo(imageFile()).size() > 0 : QFileInfo::exists(started);
        if (!ready)
            return false;
        switch (closer) {
        case Closer::CancelButton:
            window->PushButton1()->click();
            return true;
        case Closer::TitleBar:
            closeAsUser(window);
            return true;
        case Closer::EscKey:
            // activateWindow is requested only once. Later calls wait for the focus, since the
            // Escape key reaches only a focused window.
            if (!activating) {
                window->activateWindow();
                activating = true;
            }
            if (QGuiApplication::focusWindow() != window->windowHandle())
                return false;
            QTest::keyClick(window, Qt::Key_Escape);
            return true;
        }
        return true;
    });
    const auto flags = runWindow(driver);

    QVERIFY(!driver.timedOut);
    // The button and Escape set cancel; a title-bar close does not.
    QCOMPARE(flags->cancel, closer != Closer::TitleBar);
    QVERIFY(!flags->isInstalled);
    // The last window closed by the user, yet the run goes on: its caller decides.
    QCOMPARE(Termination::recordedEnd(), std::nullopt);
    // In both phases the partial or complete image stays on disk.
    QVERIFY(QFileInfo::exists(imageFile()));
    if (phase == Phase::Downloading) {
        // Fewer bytes than the 2000 served, because the download was stopped part way.
        QVERIFY(QFileInfo(imageFile()).size() < 2000);
        QCOMPARE(m_tools->calls(QStringLiteral("hdiutil")), (QList<QStringList>{{"detach", kVolume}}));
        QVERIFY(!QFileInfo::exists(started));
        return;
    }
    // The volume stays mounted, and the running installer is left to finish.
    QCOMPARE(m_tools->calls(QStringLiteral("hdiutil")),
             (QList<QStringList>{{"detach", kVolume}, {"attach", imageFile()}}));
    QVERIFY(!QFileInfo::exists(finished));
    // Releases the script, which must then reach finished within 10 s. This shows it kept running
    // after the window had gone.
    QFile(release).open(QIODevice::WriteOnly);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(finished), 10000);
    // Still two hdiutil calls: nothing detached the volume when the installer ended.
    QCOMPARE(m_tools->calls(QStringLiteral("hdiutil")).size(), 2);
}

void TestJavaInstallWindow::missingAddressIsUnexpected()
{
    // A start.xml with no java_installer entry.
    m_install->writeFile(QStringLiteral("start.xml"),
                         "<start><env><target>mac</target><exec>Kolvi</exec></env><net><wwwhost>http://127.0.0.1:9"
                         "</wwwhost><urlserver>/request.php</urlserver></net></start>");
    m_install->loadConfig();
    // The message and the log lines are recorded instead of being shown or printed.
    DialogRecorder dialogs;
    LogCapture log;
    // Shown without waiting on it: the end is recorded, not performed, here.
    auto *window = new JavaInstallWindow();
    window->show();
    // The unexpected-error path records end code 0.
    QTRY_COMPARE(Termination::recordedEnd(), std::optional<int>(0));
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY(dialogs.messages.first().startsWith(
        QStringLiteral("An error occurred. Please notify the author.  Stack: ")));
    QVERIFY2(log.lines().contains(QStringLiteral("Unexpected error: Configuration key net/java_installer missing")),
             qPrintable(log.lines().join(QLatin1Char('\n'))));
    // The window fails before any download is attempted.
    QCOMPARE(m_service->connectionCount(), 0);
}

KOLVI_TEST_MAIN(TestJavaInstallWindow)
#include "tst_javainstallwindow.moc"
