/*
 * Tests the Java check in-process, with a fake `java`, `hdiutil` and `osascript` on the path and a
 * fake web service serving the runtime image. `probe` turns the fake's `-version` output into a
 * major version. `CheckJava` passes silently when that is enough, and otherwise asks the user. A
 * "No" ends the run, while consent downloads the image into `_updates` and runs the installer.
 * `init` builds a fresh service, install folder, tools and dialog recorder for every test
 * function, and `cleanup` tears them down after closing every launcher window.
 */
#include "JavaTestSupport.h"

#include "core/App.h"
#include "app/SplashWindow.h"
#include "java/JavaChecker.h"
#include "platform/run/Termination.h"
#include "support/FakeWebService.h"
#include "support/TestSupport.h"

#include <QPointer>
#include <QPushButton>

using namespace JavaTestSupport;
using namespace TestSupport;

// Lets the way a run ends be a data column: an empty optional means `endOf` saw the code go on
// without ending the run.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// What the fake `osascript` prints for the installation to count as done.
const QString kSuccess = QStringLiteral("installer: The install was successful.\n");
// Ends every explanation in the question rows, after the reason.
const QString kAsk = QStringLiteral("\n\nVuoi scaricare ora la versione necessaria?");
const QString kInstallError = QStringLiteral("Errore durante l'installazione  di Java");

// Builds a report as `java -version` writes it, with the version in both lines: "1.8.0_161" gives
// `java version "1.8.0_161"` and build `1.8.0_161-b12`.
QString report(const QString &version)
{
    return QStringLiteral("java version \"%1\"\nJava(TM) SE Runtime Environment (build %1-b12)\n").arg(version);
}

// How the user ends the installer window during the download in `afterConsent`: not at all, by its
// cancel button, or by closing it as from its title bar.
enum class Interference { None, CancelButton, TitleBar };

} // namespace

Q_DECLARE_METATYPE(Interference)

// The probe through the fake java, and the check with its question answered
// in place of the user, in-process.
class TestJavaChecker : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void probe_data();
    void probe();
    void sufficientRuntimePassesSilently();
    void question_data();
    void question();
    void afterConsent_data();
    void afterConsent();

private:
    std::unique_ptr<FakeWebService> m_service;
    std::unique_ptr<InstallFolder> m_install;
    std::unique_ptr<FakeTools> m_tools;
    std::unique_ptr<DialogRecorder> m_dialogs;
};

// The service comes first because start.xml is written with its base address, and `loadConfig`
// then reads that file.
void TestJavaChecker::init()
{
    m_service = std::make_unique<FakeWebService>();
    QVERIFY(m_service->isListening());
    m_install = std::make_unique<InstallFolder>();
    m_install->writeStartXml(QStringLiteral("Kolvi"), m_service->baseAddress());
    m_install->loadConfig();
    m_tools = std::make_unique<FakeTools>();
    m_dialogs = std::make_unique<DialogRecorder>();
    LauncherWindow::setAutoQuit(true);
    // Clears any end a previous test recorded, so `endOf` sees only this test's.
    Termination::clearRecordedEnd();
}

void TestJavaChecker::cleanup()
{
    // Deferred deletions are delivered at once, so the windows closed here are destroyed before
    // the fakes below are reset and before the next `init`.
    for (LauncherWindow *window : LauncherWindow::openWindows())
        window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Termination::clearRecordedEnd();
    m_dialogs.reset();
    m_tools.reset();
    m_install.reset();
    m_service.reset();
}

void TestJavaChecker::probe_data()
{
    QTest::addColumn<QString>("standardOutput");
    QTest::addColumn<QString>("standardError");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("expected");
    // Rows map `1.x` reports to `x` (8, 7, 12, 6) and 9 or later to 0. A report that cannot be
    // read, or a failing status, gives -1.
    QTest::newRow("1.8.0_161 on standard error") << QString() << report("1.8.0_161") << 0 << qint64(8);
    QTest::newRow("1.7.0_80") << QString() << report("1.7.0_80") << 0 << qint64(7);
    QTest::newRow("9.0.4") << QString() << report("9.0.4") << 0 << qint64(0);
    QTest::newRow("11.0.2") << QString() << report("11.0.2") << 0 << qint64(0);
    QTest::newRow("1.12.0") << QString() << report("1.12.0") << 0 << qint64(12);
    // Only a `java version` line is recognised, so an `openjdk version` line reads as -1 like no
    // output at all.
    QTest::newRow("openjdk version") << QString() << "openjdk version \"1.8.0_161\"\n" << 0 << qint64(-1);
    QTest::newRow("a bare 9") << QString() << "java version \"9\"\n" << 0 << qint64(-1);
    QTest::newRow("good report, failing status") << QString() << report("1.8.0_161") << 1 << qint64(-1);
    QTest::newRow("no output") << QString() << QString() << 0 << qint64(-1);
    QTest::newRow("command missing") << QString() << "sh: java: not found\n" << 127 << qint64(-1);
    // The version line is found in upper case, on standard output, after an unrelated line:
    // "1.6.0_65" gives 6.
    QTest::newRow("capitals, on standard output, after other lines")
        << "Picked up _JAVA_OPTIONS: -Xmx1g\nJAVA VERSION \"1.6.0_65\"\n" << QString() << 0 << qint64(6);
}

void TestJavaChecker::probe()
{
    QFETCH(QString, standardOutput);
    QFETCH(QString, standardError);
    QFETCH(int, status);
    QFETCH(qint64, expected);
    m_tools->setOutput(QStringLiteral("java"), standardOutput);
    m_tools->setError(QStringLiteral("java"), standardError);
    m_tools->setStatus(QStringLiteral("java"), status);
    QCOMPARE(JavaChecker().JavaGetInstalledVersion(), expected);
    // The fake `java` is started exactly once, with `-version` as its only argument.
    QCOMPARE(m_tools->calls(QStringLiteral("java")), QList<QStringList>{{"-version"}});
}

void TestJavaChecker::sufficientRuntimePassesSilently()
{
    m_tools->setError(QStringLiteral("java"), report("1.12.0"));
    auto *splash = new SplashWindow();
    splash->show();
    // A version of 12 needs no dialog: the run is not ended, and the splash stays as the only
    // launcher window.
    QCOMPARE(endOf([] { JavaChecker().CheckJava(); }), std::nullopt);
    QVERIFY(m_dialogs->questions.isEmpty());
    QVERIFY(m_dialogs->messages.isEmpty());
    QCOMPARE(LauncherWindow::openWindows(), QList<LauncherWindow *>{splash});
    QVERIFY(splash->isVisible());
}

void TestJavaChecker::question_data()
{
    QTest::addColumn<QString>("standardError");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("explanation");
    QTest::newRow("too old") << report("1.7.0_80") << 0
                             << QStringLiteral("La versione di Java richiesta è 8 o superiore. La tua versione è: 7")
                                    + kAsk;
    // A version of 9 or later reads as 0 and gets the same "not found" explanation as a missing
    // command.
    QTest::newRow("version 9 and later read as 0") << report("9.0.4") << 0 << QStringLiteral("Java non trovato") + kAsk;
    QTest::newRow("missing") << "sh: java: not found\n" << 127 << QStringLiteral("Java non trovato") + kAsk;
}

void TestJavaChecker::question()
{
    QFETCH(QString, standardError);
    QFETCH(int, status);
    QFETCH(QString, explanation);
    m_tools->setError(QStringLiteral("java"), standardError);
    m_tools->setStatus(QStringLiteral("java"), status);
    QPointer<SplashWindow> splash = new SplashWindow();
    splash->show();

    // "No" ends the run at once, without a message or an installer window.
    QCOMPARE(endOf([] { JavaChecker().CheckJava(); }), std::optional<int>(0));
    QCOMPARE(m_dialogs->questions.size(), 1);
    const Dialogs::Question &asked = m_dialogs->questions.first();
    QCOMPARE(asked.text, QStringLiteral("Supporto di Java non trovato"));
    QCOMPARE(asked.explanation, explanation);
    QCOMPARE(asked.actionCaption, QStringLiteral("Si"));
    QCOMPARE(asked.cancelCaption, QStringLiteral("No"));
    QVERIFY(m_dialogs->messages.isEmpty());
    QVERIFY(LauncherWindow::openWindows().isEmpty());
    // Polled because the splash goes away through deferred deletion; the `QPointer` turns null
    // once it is destroyed.
    QTRY_VERIFY(splash.isNull());
    // No image was ever mounted.
    QVERIFY(m_tools->calls(QStringLiteral("hdiutil")).isEmpty());
}

void TestJavaChecker::afterConsent_data()
{
    QTest::addColumn<FakeAnswer>("image");
    QTest::addColumn<QString>("installerOutput");
    QTest::addColumn<Interference>("interference");
    QTest::addColumn<std::optional<int>>("end");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("imageLeft");
    // `reset` breaks the connection partway through 64 KiB. `slow` trickles 2000 bytes at 10 ms
    // each, about 20 seconds, which is long enough for the Driver to act during the download.
    const FakeAnswer image = FakeAnswer::withStatus(200, "image bytes");
    FakeAnswer reset = FakeAnswer::withStatus(200, QByteArray(64 * 1024, 'i'));
    reset.fault = FakeAnswer::Fault::Reset;
    FakeAnswer slow = FakeAnswer::withStatus(200, QByteArray(2000, 'i'));
    slow.fault = FakeAnswer::Fault::Trickle;
    slow.trickleInterval = std::chrono::milliseconds(10);
    const QStringList failure{kInstallError};
    QTest::newRow("installed: the start-up goes on")
        << image << kSuccess << Interference::None << std::optional<int>() << QStringList() << false;
    QTest::newRow("installer reports ERROR")
        << image << "installer: ERROR\n" << Interference::None << std::optional<int>(0) << failure << false;
    QTest::newRow("image not found")
        << FakeAnswer::withStatus(404, "<html>Not Found</html>") << kSuccess << Interference::None
        << std::optional<int>(0) << failure << false;
    QTest::newRow("download reset midway")
        << reset << kSuccess << Interference::None << std::optional<int>(0) << failure << false;
    QTest::newRow("cancel button: no message")
        << slow << kSuccess << Interference::CancelButton << std::optional<int>(0) << QStringList() << true;
    QTest::newRow("closed by its title bar: the failure message first")
        << slow << kSuccess << Interference::TitleBar << std::optional<int>(0) << failure << true;
}

void TestJavaChecker::afterConsent()
{
    QFETCH(FakeAnswer, image);
    QFETCH(QString, installerOutput);
    QFETCH(Interference, interference);
    QFETCH(std::optional<int>, end);
    QFETCH(QStringList, messages);
    QFETCH(bool, imageLeft);
    m_service->setPathAnswer("/jdk.dmg", image);
    // Status 127 makes `java` read as missing, so the question is asked, and the queued Action
    // answers it with consent.
    m_tools->setStatus(QStringLiteral("java"), 127);
    m_tools->setOutput(QStringLiteral("osascript"), installerOutput);
    m_dialogs->answers.enqueue(Dialogs::Choice::Action);
    auto *splash = new SplashWindow();
    splash->show();
    Q_UNUSED(splash);

    const QString imageFile = m_install->filePath("_updates/jdk-8u161-macosx-x64.dmg");
    // While the download runs, the user closes the window one way or the other.
    Driver driver([&](JavaInstallWindow *window) {
        // With no interference the step is done at once, and the Driver only guards the deadline.
        if (interference == Interference::None)
            return true;
        // Waits until some bytes of the image are on disk, so the window is closed during the
        // download rather than before it.
        if (QFileInfo(imageFile).size() == 0)
            return false;
        if (interference == Interference::CancelButton)
            window->PushButton1()->click();
        else
            closeAsUser(window);
        return true;
    });
    QCOMPARE(endOf([] { JavaChecker().CheckJava(); }), end);
    // No wait had to be ended by the Driver's deadline.
    QVERIFY(!driver.timedOut);
    QCOMPARE(m_dialogs->messages, messages);
    QVERIFY(LauncherWindow::openWindows().isEmpty());
    // After a full download or a failure the image is gone, but when the user stops the download
    // it is left in `_updates`.
    QCOMPARE(QFileInfo::exists(imageFile), imageLeft);
}

KOLVI_TEST_MAIN(TestJavaChecker)
#include "tst_javachecker.moc"
