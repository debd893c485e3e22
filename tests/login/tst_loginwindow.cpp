/*
 * Drives the first-run login window from the keyboard and mouse against a local FakeWebService,
 * with FakeTools standing in for ping and open. Dialogs and log lines are recorded rather than
 * shown. init writes a start.xml pointing at the service, makes the main program, installs an
 * empty User and shortens the request timeout. cleanup closes and deletes leftover windows and
 * resets the helpers in reverse order. Each test types a user and a password, submits them, and
 * checks four things: the request the service saw, the messages shown, the stored user file, and
 * whether the run ended or passed to the update run as handedOver checks.
 */
#include "core/App.h"
#include "core/NetTools.h"
#include "app/SplashWindow.h"
#include "login/LoginWindow.h"
#include "platform/net/HttpClient.h"
#include "platform/ui/Spinner.h"
#include "platform/run/Termination.h"
#include "platform/formats/Xml.h"
#include "support/FakeWebService.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

using namespace std::chrono_literals;
using TestSupport::FakeAnswer;
using TestSupport::FakeWebService;

// QFETCH needs this metatype for the record column of storedRecord_data, where an empty value
// means no record at all.
Q_DECLARE_METATYPE(std::optional<User::Record>)

namespace {

// The texts the window shows: the refusal, the server failure, and the two lines that validation
// joins under its heading.
const QString kAuthError = QStringLiteral("Credenziali non valide");
const QString kServerError = QStringLiteral("Connessione con il server non riuscita.");
const QString kUserLine = QStringLiteral("Il campo \"Nome Utente\" non può essere vuoto.");
const QString kPassLine = QStringLiteral("Il campo \"Password\" non può essere vuoto.");

// Wraps a result in an answer that always carries user_id 42 and username mario, even when the
// result is a refusal.
QByteArray loginAnswer(const QByteArray &result)
{
    return "<answer><result>" + result
           + "</result><user><user_id>42</user_id><username>mario</username></user></answer>";
}

// Falls back to the window when no widget has the focus, so key events still reach something.
QWidget *focused(QWidget *window)
{
    QWidget *widget = QApplication::focusWidget();
    return widget ? widget : window;
}

// Types into whichever control has the focus, as the keyboard would.
void type(QWidget *window, const QString &text)
{
    QTest::keyClicks(focused(window), text);
}

// Sends a single key, with optional modifiers, to the focused control.
void press(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(focused(window), key, modifiers);
}

} // namespace

// The first-run login window, driven from the keyboard against the fake web
// service; the fake ping decides connectivity.
class TestLoginWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void opensWithEmptyForm();
    void validation_data();
    void validation();
    void sentValuesAreTrimmed_data();
    void sentValuesAreTrimmed();
    void acceptedOrRefused_data();
    void acceptedOrRefused();
    void unreadableAnswerEndsRun_data();
    void unreadableAnswerEndsRun();
    void storedRecord_data();
    void storedRecord();
    void noConnectivityOnOpen();
    void noConnectivityAtRequest();
    void secondAttemptAfterRefusal();
    void escapeEndsRun_data();
    void escapeEndsRun();
    void wheelTurnsWhileRequestIsOut();

private:
    // Shows and activates a fresh window; the keyboard helpers need it active.
    LoginWindow *openWindow();
    // A record without a user id cannot sign the update run's request, which
    // then ends in the unexpected-error message instead of the main program.
    [[nodiscard]] bool handedOver(QPointer<LoginWindow> window, bool recordSigns = true);
    // Collects every control that is not ready for input, rather than stopping at the first, so
    // the warning lists them all.
    [[nodiscard]] static bool formIsEnabled(LoginWindow *window);
    QString userFile() const { return m_install->filePath(QStringLiteral("Settings/Info/user.xml")); }

    std::unique_ptr<FakeWebService> m_service;
    std::unique_ptr<TestSupport::InstallFolder> m_install;
    std::unique_ptr<TestSupport::FakeTools> m_tools;
    std::unique_ptr<TestSupport::DialogRecorder> m_dialogs;
    std::unique_ptr<TestSupport::LogCapture> m_log;
};

void TestLoginWindow::init()
{
    m_service = std::make_unique<FakeWebService>();
    QVERIFY(m_service->isListening());
    m_install = std::make_unique<TestSupport::InstallFolder>();
    // start.xml points the launcher at the fake service.
    m_install->writeStartXml(QStringLiteral("Kolvi"), m_service->baseAddress());
    // The update run that follows a login then ends by opening it.
    m_install->makeMainProgram(QStringLiteral("Kolvi"));
    m_install->loadConfig();
    // A fresh User with no record makes checkUser false, so each test starts logged out.
    App::instance().setUser(std::make_unique<User>());
    QVERIFY(!App::instance().currentUser().checkUser());
    m_tools = std::make_unique<TestSupport::FakeTools>();
    m_dialogs = std::make_unique<TestSupport::DialogRecorder>();
    m_log = std::make_unique<TestSupport::LogCapture>();
    // A fault in the answer must not hold a test up for the full 30 seconds.
    NetTools::setRequestTimeoutForTesting(2s);
    Termination::clearRecordedEnd();
}

void TestLoginWindow::cleanup()
{
    // Windows a test left open are closed the launcher's way, which ends nothing.
    for (LauncherWindow *window : LauncherWindow::openWindows())
        window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NetTools::setRequestTimeoutForTesting(0ms);
    Termination::clearRecordedEnd();
    m_log.reset();
    m_dialogs.reset();
    m_tools.reset();
    m_install.reset();
    m_service.reset();
}

LoginWindow *TestLoginWindow::openWindow()
{
    // Created on the heap because the window is deleted once it closes. Tests that outlive it hold
    // it in a QPointer.
    auto *window = new LoginWindow();
    window->show();
    window->activateWindow();
    // A window that fails to activate only causes a warning; the test's own checks then report
    // what went wrong.
    if (!QTest::qWaitForWindowActive(window))
        qWarning("The login window did not become active");
    return window;
}

bool TestLoginWindow::handedOver(QPointer<LoginWindow> window, bool recordSigns)
{
    // Gathers every difference and warns once with the whole log, instead of failing at the first.
    QStringList wrong;
    // Waits up to 10 s for the run to record end code 0.
    if (!QTest::qWaitFor([] { return Termination::recordedEnd() == std::optional<int>(0); }, 10000)) {
        const std::optional<int> end = Termination::recordedEnd();
        wrong << (end ? QStringLiteral("the run ended with %1").arg(*end) : QStringLiteral("the run did not end"));
    }
    // The update run took over: it asked the web service for the file list.
    if (!m_log->lines().join(QLatin1Char('\n')).contains(QStringLiteral("requestTask:checkUpdates")))
        wrong << QStringLiteral("no file list was asked for");
    // The window must be off the launcher's list and, as the QPointer shows, deleted.
    if (LauncherWindow::openWindows().contains(window.data()) || !QTest::qWaitFor([&] { return window.isNull(); }))
        wrong << QStringLiteral("the login window stayed");
    // A record with a user_id gives no message and one open of the main program. Without one,
    // there is exactly one message and no open.
    if (m_dialogs->messages.size() != (recordSigns ? 0 : 1))
        wrong << QStringLiteral("messages shown: \"%1\"").arg(m_dialogs->messages.join(QStringLiteral("\", \"")));
    const int opens = int(m_tools->calls(QStringLiteral("open")).size());
    if (opens != (recordSigns ? 1 : 0))
        wrong << QStringLiteral("the main program was opened %1 times").arg(opens);
    if (wrong.isEmpty())
        return true;
    qWarning().noquote() << QStringLiteral("The hand-over to the update run differs: %1.\nlog:\n%2")
                                .arg(wrong.join(QStringLiteral("; ")), m_log->lines().join(QLatin1Char('\n')));
    return false;
}

bool TestLoginWindow::formIsEnabled(LoginWindow *window)
{
    QStringList wrong;
    if (!window->txtUser()->isEnabled())
        wrong << QStringLiteral("the user name is disabled");
    if (!window->txtPass()->isEnabled())
        wrong << QStringLiteral("the password is disabled");
    if (!window->bttOk()->isEnabled())
        wrong << QStringLiteral("the OK button is disabled");
    if (!window->CloseButton()->isEnabled())
        wrong << QStringLiteral("the close button is disabled");
    if (!window->ProgressWheel1()->isHidden())
        wrong << QStringLiteral("the wait wheel is shown");
    if (!window->lblWait()->isHidden())
        wrong << QStringLiteral("the wait text is shown");
    if (wrong.isEmpty())
        return true;
    qWarning("The form is not ready for input: %s", qPrintable(wrong.join(QStringLiteral(", "))));
    return false;
}

void TestLoginWindow::opensWithEmptyForm()
{
    auto *splash = new SplashWindow();
    splash->show();
    // LoginUser opens the login window, which in turn closes the splash window.
    App::instance().LoginUser();

    // The login window's open logic closes the splash window.
    QTRY_VERIFY(!LauncherWindow::openWindows().contains(splash));
    QCOMPARE(LauncherWindow::openWindows().size(), 1);
    auto *window = qobject_cast<LoginWindow *>(LauncherWindow::openWindows().first());
    QVERIFY(window);
    QVERIFY(window->isVisible());
    // A single ping when the window opens: the connectivity check.
    QCOMPARE(m_tools->calls(QStringLiteral("ping")).size(), 1);

    QCOMPARE(window->windowTitle(), QStringLiteral("Login"));
    QCOMPARE(window->size(), QSize(340, 196));
    QCOMPARE(window->minimumSize(), QSize(64, 64));
    QCOMPARE(window->maximumSize(), QSize(32000, 32000));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The window opens centred on the primary screen.
    QCOMPARE(window->pos(), screen.topLeft() + LauncherWindow::centredPosition(screen.size(), QSize(340, 196)));

    const struct {
        QLineEdit *field;
        QRect geometry;
        QString cueText;
        QLineEdit::EchoMode echo;
    } fields[] = {{window->txtUser(), {20, 20, 300, 40}, QStringLiteral("Username"), QLineEdit::Normal},
                  {window->txtPass(), {20, 72, 300, 40}, QStringLiteral("Password"), QLineEdit::Password}};
    for (const auto &expected : fields) {
        QCOMPARE(expected.field->geometry(), expected.geometry);
        QCOMPARE(expected.field->placeholderText(), expected.cueText);
        QCOMPARE(expected.field->echoMode(), expected.echo);
        QCOMPARE(expected.field->font().pointSize(), 26);
        QCOMPARE(expected.field->alignment(), Qt::AlignCenter);
        QVERIFY(expected.field->text().isEmpty());
        // 40000 characters is more than QLineEdit's default maximum of 32767. For the text to come
        // back whole, the field's limit must have been raised.
        const QString longText(40000, QLatin1Char('x'));
        expected.field->setText(longText);
        QCOMPARE(expected.field->text(), longText);
        expected.field->clear();
    }
    QCOMPARE(window->bttOk()->geometry(), QRect(240, 156, 80, 20));
    QCOMPARE(window->bttOk()->text(), QStringLiteral("Login"));
    QVERIFY(window->bttOk()->isDefault());
    QCOMPARE(window->CloseButton()->geometry(), QRect(20, 156, 80, 20));
    QCOMPARE(window->CloseButton()->text(), QStringLiteral("Chiudi"));
    QCOMPARE(window->ProgressWheel1()->geometry(), QRect(20, 124, 20, 20));
    QCOMPARE(window->lblWait()->geometry(), QRect(48, 124, 272, 20));
    QCOMPARE(window->lblWait()->text(), QStringLiteral("Login in corso. Attendere ..."));
    QVERIFY(formIsEnabled(window));
    QVERIFY(!window->ProgressWheel1()->isSpinning());

    // Tab walks the form in its order, starting in the user name.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(QApplication::focusWidget(), window->txtUser());
    for (QWidget *next : {static_cast<QWidget *>(window->txtPass()), static_cast<QWidget *>(window->bttOk()),
                          static_cast<QWidget *>(window->CloseButton()), static_cast<QWidget *>(window->txtUser())}) {
        press(window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QVERIFY(m_dialogs->messages.isEmpty());
    // Opening the window records no end.
    QVERIFY(!Termination::recordedEnd());
}

void TestLoginWindow::validation_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("focus");
    // Focus goes to the last field found wrong: the password when both fields are wrong, the user
    // name when only it is.
    QTest::newRow("both empty") << "" << "" << QStringList{kUserLine, kPassLine} << "txtPass";
    // Fields holding only blanks count as empty.
    QTest::newRow("both only blanks") << "   " << " " << QStringList{kUserLine, kPassLine} << "txtPass";
    QTest::newRow("user name only blanks") << "   " << "secret" << QStringList{kUserLine} << "txtUser";
    QTest::newRow("password empty") << "mario" << "" << QStringList{kPassLine} << "txtPass";
}

void TestLoginWindow::validation()
{
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(QStringList, lines);
    QFETCH(QString, focus);
    LoginWindow *window = openWindow();

    type(window, user);
    press(window, Qt::Key_Tab);
    type(window, pass);
    // A click gives the button the focus, so the check below sees it moved.
    QTest::mouseClick(window->bttOk(), Qt::LeftButton);

    // One message: the heading, a blank line, then one line for each empty field.
    QCOMPARE(m_dialogs->messages,
             QStringList(QStringLiteral("Errore di autenticazione dei dati.\n\n") + lines.join(QLatin1Char('\n'))));
    QCOMPARE(window->focusWidget()->objectName(), focus);
    // The form stays as typed and enabled, and no request was scheduled.
    QVERIFY(formIsEnabled(window));
    QCOMPARE(window->txtUser()->text(), user);
    QCOMPARE(window->txtPass()->text(), pass);
    // Validation failures send nothing to the service.
    QVERIFY(m_service->requests().isEmpty());
}

void TestLoginWindow::sentValuesAreTrimmed_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("sent");
    // Both values are trimmed at the ends and sent together inside the single p parameter as
    // u=…&p=…. There is no u parameter of their own.
    QTest::newRow("blanks before and after") << "  mario  " << " s3cret  " << "u=mario&p=s3cret";
    QTest::newRow("blanks inside kept") << "mario rossi" << "my pass" << "u=mario rossi&p=my pass";
    // & and = arrive as typed, giving u=a&p=b&p=c=d&e. They must have been encoded within p, since
    // the request still holds exactly one p parameter.
    QTest::newRow("& and = in the user name") << "a&p=b" << "c=d&e" << "u=a&p=b&p=c=d&e";
}

void TestLoginWindow::sentValuesAreTrimmed()
{
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(QString, sent);
    // A refusal keeps the window open, so the fields can be read afterwards.
    m_service->setTaskAnswer(QStringLiteral("loginUser"), FakeAnswer::withStatus(200, loginAnswer("no")));
    LoginWindow *window = openWindow();

    type(window, user);
    press(window, Qt::Key_Tab);
    type(window, pass);
    press(window, Qt::Key_Return);

    // The refusal message shows that the request has been answered.
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->messages, QStringList{kAuthError}, 10000);
    const auto requests = m_service->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].queryValue(QStringLiteral("t")), QStringLiteral("loginUser"));
    QCOMPARE(requests[0].queryCount(QStringLiteral("p")), 1);
    QCOMPARE(requests[0].queryValue(QStringLiteral("p")), sent);
    QCOMPARE(requests[0].queryCount(QStringLiteral("u")), 0);
    // The fields keep what was typed, blanks included.
    QCOMPARE(window->txtUser()->text(), user);
    QCOMPARE(window->txtPass()->text(), pass);
}

void TestLoginWindow::acceptedOrRefused_data()
{
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<bool>("accepted");
    // ok and OK are accepted. A trailing blank is not trimmed, so "ok " is refused, as are no and
    // an empty result.
    QTest::newRow("ok") << QByteArray("ok") << true;
    QTest::newRow("OK") << QByteArray("OK") << true;
    QTest::newRow("ok with a trailing blank") << QByteArray("ok ") << false;
    QTest::newRow("no") << QByteArray("no") << false;
    QTest::newRow("empty result") << QByteArray() << false;
}

void TestLoginWindow::acceptedOrRefused()
{
    QFETCH(QByteArray, result);
    QFETCH(bool, accepted);
    m_service->setTaskAnswer(QStringLiteral("loginUser"), FakeAnswer::withStatus(200, loginAnswer(result)));
    QPointer<LoginWindow> window = openWindow();

    type(window, QStringLiteral("mario"));
    press(window, Qt::Key_Tab);
    type(window, QStringLiteral("secret"));
    press(window, Qt::Key_Return);

    if (accepted) {
        // An accepted login passes the run on and leaves the user file on disk.
        QVERIFY(handedOver(window));
        QVERIFY(QFileInfo::exists(userFile()));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->messages, QStringList{kAuthError}, 10000);
    QVERIFY(formIsEnabled(window));
    QVERIFY(!Termination::recordedEnd());
    // A refused login leaves the window open and ready for another attempt.
    QVERIFY(LauncherWindow::openWindows().contains(window.data()));
    // A refusal stores nothing, even when the answer carries a user.
    QVERIFY(!QFileInfo::exists(userFile()));
    QVERIFY(!App::instance().currentUser().checkUser());
}

void TestLoginWindow::unreadableAnswerEndsRun_data()
{
    QTest::addColumn<FakeAnswer>("answer");
    QTest::newRow("empty body") << FakeAnswer::withStatus(200, QByteArray());
    // Close ends the connection without sending any answer.
    QTest::newRow("connection closed without an answer") << FakeAnswer{.fault = FakeAnswer::Fault::Close};
    QTest::newRow("HTML error page") << FakeAnswer::withStatus(
        500, "<html><head><title>Error</title></head><body><h1>Internal Server Error</h1><hr></body></html>");
    QTest::newRow("well-formed page without result")
        << FakeAnswer::withStatus(200, "<html><body><p>ok</p></body></html>");
    QTest::newRow("result below the root's children")
        << FakeAnswer::withStatus(200, "<answer><data><result>ok</result></data></answer>");
    // The user element holds 50000 nested f elements, so the parse must fail instead of building
    // the record.
    QTest::newRow("nested deeper than any answer")
        << FakeAnswer::withStatus(200, "<answer><result>ok</result><user><user_id>42</user_id>"
                                           + QByteArray("<f>").repeated(50000) + QByteArray("</f>").repeated(50000)
                                           + "</user></answer>");
    // Nothing of it may be stored: every later start would read it.
    QTest::newRow("valid answer larger than any answer")
        << FakeAnswer::withStatus(200, "<answer><result>ok</result><user><user_id>42</user_id><username>"
                                           + QByteArray(HttpClient::kMaxAnswerSize, 'm')
                                           + "</username></user></answer>");
    // Within the bound as it arrives, but four times longer once escaped for
    // storing: a stored record that could not be read back is none.
    QTest::newRow("record too large to read back once stored")
        << FakeAnswer::withStatus(200, "<answer><result>ok</result><user><user_id>42</user_id><username><![CDATA["
                                           + QByteArray(9 * 1024 * 1024, '<') + "]]></username></user></answer>");
}

void TestLoginWindow::unreadableAnswerEndsRun()
{
    QFETCH(FakeAnswer, answer);
    m_service->setTaskAnswer(QStringLiteral("loginUser"), answer);
    LoginWindow *window = openWindow();

    type(window, QStringLiteral("mario"));
    press(window, Qt::Key_Tab);
    type(window, QStringLiteral("secret"));
    press(window, Qt::Key_Return);

    // Each unreadable answer shows the server-failure message, then ends the run with code 0.
    QTRY_COMPARE_WITH_TIMEOUT(Termination::recordedEnd(), std::optional<int>(0), 10000);
    QCOMPARE(m_dialogs->messages, QStringList{kServerError});
    // No retry: the service received exactly one request.
    QCOMPARE(m_service->requests().size(), 1);
    QVERIFY(!QFileInfo::exists(userFile()));
    // The update run never took over.
    QVERIFY(!m_log->lines().join(QLatin1Char('\n')).contains(QStringLiteral("requestTask:checkUpdates")));
}

void TestLoginWindow::storedRecord_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<std::optional<User::Record>>("record");
    QTest::newRow("three fields")
        << QByteArray("<user><user_id>42</user_id><username>mario</username><email>m@example.org</email></user>")
        << std::optional<User::Record>({{"user_id", "42"}, {"username", "mario"}, {"email", "m@example.org"}});
    // With a field repeated, the record keeps the later value.
    QTest::newRow("a field twice: the later wins")
        << QByteArray("<user><user_id>41</user_id><username>mario</username><user_id>42</user_id></user>")
        << std::optional<User::Record>({{"user_id", "42"}, {"username", "mario"}});
    // The record key keeps the prefix as written, with the namespace declared on the user element.
    QTest::newRow("prefixed field declared on an ancestor")
        << QByteArray("<user xmlns:a=\"urn:kolvi\"><a:user_id>42</a:user_id><username>mario</username></user>")
        << std::optional<User::Record>({{"a:user_id", "42"}, {"username", "mario"}});
    // An empty user element still gives an empty record, and a user file is stored.
    QTest::newRow("user without children") << QByteArray("<user/>") << std::optional<User::Record>(User::Record());
    // Without a user element there is no record and no user file.
    QTest::newRow("no user element") << QByteArray("<other><user_id>42</user_id></other>")
                                     << std::optional<User::Record>();
}

void TestLoginWindow::storedRecord()
{
    QFETCH(QByteArray, user);
    QFETCH(std::optional<User::Record>, record);
    m_service->setTaskAnswer(QStringLiteral("loginUser"),
                             FakeAnswer::withStatus(200, "<answer><result>ok</result>" + user + "</answer>"));
    QPointer<LoginWindow> window = openWindow();

    type(window, QStringLiteral("mario"));
    press(window, Qt::Key_Tab);
    type(window, QStringLiteral("secret"));
    press(window, Qt::Key_Return);

    // The hand-over happens whether or not a record came with the answer.
    QVERIFY(handedOver(window, record && record->contains(QStringLiteral("user_id"))));
    QCOMPARE(App::instance().currentUser().record(), record);
    QCOMPARE(QFileInfo::exists(userFile()), record.has_value());
    if (record) {
        Xml stored;
        QVERIFY(stored.LoadXmlFile(userFile()));
        QCOMPARE(stored.Tag(), QStringLiteral("user"));
        // One stored child per record field, so the repeated user_id is stored only once.
        QCOMPARE(stored.NumChildren(), int(record->size()));
        // What the next start reads back.
        QCOMPARE(User().record(), record);
    }
}

void TestLoginWindow::noConnectivityOnOpen()
{
    // An exit status of 2 from ping makes the connectivity check fail.
    m_tools->setStatus(QStringLiteral("ping"), 2);
    auto *splash = new SplashWindow();
    splash->show();
    QStringList messages;
    QList<LauncherWindow *> openAtMessage{splash};
    // The hook records each message and which launcher windows were open at that moment.
    Dialogs::setTestHook(Dialogs::TestHook{[&](const QString &text) {
                                               messages << text;
                                               openAtMessage = LauncherWindow::openWindows();
                                           },
                                           {}});

    // No end is recorded while LoginUser itself runs; QTRY_COMPARE then waits for it.
    QCOMPARE(TestSupport::endOf([] { App::instance().LoginUser(); }), std::nullopt);
    QTRY_COMPARE(Termination::recordedEnd(), std::optional<int>(0));
    QCOMPARE(messages, QStringList{QStringLiteral("Connessione mancante.\n\nImpossibile proccedere")});
    // Both the splash and the login window were gone before the message.
    QVERIFY(openAtMessage.isEmpty());
    QCOMPARE(m_tools->calls(QStringLiteral("ping")).size(), 1);
    // Nothing reached the service.
    QCOMPARE(m_service->connectionCount(), 0);
}

void TestLoginWindow::noConnectivityAtRequest()
{
    m_service->setTaskAnswer(QStringLiteral("loginUser"), FakeAnswer::withStatus(200, loginAnswer("ok")));
    LoginWindow *window = openWindow();
    // The connection drops between the opening and the request.
    m_tools->setStatus(QStringLiteral("ping"), 2);

    type(window, QStringLiteral("mario"));
    press(window, Qt::Key_Tab);
    type(window, QStringLiteral("secret"));
    press(window, Qt::Key_Return);

    QTRY_COMPARE_WITH_TIMEOUT(Termination::recordedEnd(), std::optional<int>(0), 10000);
    QCOMPARE(m_dialogs->messages, QStringList{QStringLiteral("Connessione mancante.\nImpossibile proccedere")});
    // A second ping, made at the request, so the connectivity check is repeated before sending.
    QCOMPARE(m_tools->calls(QStringLiteral("ping")).size(), 2);
    QCOMPARE(m_service->connectionCount(), 0);
    // The run ends over the waiting form: the window was not closed first.
    QVERIFY(LauncherWindow::openWindows().contains(window));
    // The form is still in its waiting state when the run ends.
    QVERIFY(!window->bttOk()->isEnabled());
    QVERIFY(window->lblWait()->isVisible());
    QVERIFY(!QFileInfo::exists(userFile()));
}

void TestLoginWindow::secondAttemptAfterRefusal()
{
    m_service->setTaskAnswer(QStringLiteral("loginUser"), FakeAnswer::withStatus(200, loginAnswer("no")));
    QPointer<LoginWindow> window = openWindow();

    type(window, QStringLiteral("mario"));
    press(window, Qt::Key_Tab);
    type(window, QStringLiteral("wrong"));
    press(window, Qt::Key_Return);

    // Waiting: the form is disabled and the wheel spins; the request is still to come.
    QVERIFY(!window->txtUser()->isEnabled());
    QVERIFY(!window->txtPass()->isEnabled());
    QVERIFY(!window->bttOk()->isEnabled());
    QVERIFY(window->CloseButton()->isEnabled());
    QVERIFY(window->ProgressWheel1()->isVisible());
    QVERIFY(window->ProgressWheel1()->isSpinning());
    QVERIFY(window->lblWait()->isVisible());
    // Checked straight after Return: the request goes out later, so the form can be seen waiting.
    QVERIFY(m_service->requests().isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->messages, QStringList{kAuthError}, 10000);
    QVERIFY(formIsEnabled(window));

    // The user corrects the password and tries again.
    m_service->setTaskAnswer(QStringLiteral("loginUser"), FakeAnswer::withStatus(200, loginAnswer("ok")));
    // Clicks into the password field, selects it all with Ctrl+A and types over it.
    QTest::mouseClick(window->txtPass(), Qt::LeftButton);
    press(window, Qt::Key_A, Qt::ControlModifier);
    type(window, QStringLiteral("right"));
    press(window, Qt::Key_Return);
    QVERIFY(!window->bttOk()->isEnabled());

    // Cleared so that handedOver counts only the messages from the second attempt.
    m_dialogs->messages.clear();
    QVERIFY(handedOver(window));
    auto requests = m_service->requests();
    // Keeps only the login requests, dropping the update run's checkUpdates request.
    requests.removeIf([](const auto &request) { return request.queryValue(QStringLiteral("t")) != QStringLiteral("loginUser"); });
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].queryValue(QStringLiteral("p")), QStringLiteral("u=mario&p=right"));
    QCOMPARE(App::instance().currentUser().record(),
             std::optional<User::Record>({{"user_id", "42"}, {"username", "mario"}}));
}

void TestLoginWindow::escapeEndsRun_data()
{
    QTest::addColumn<bool>("waiting");
    QTest::newRow("empty form") << false;
    QTest::newRow("waiting for the request") << true;
}

void TestLoginWindow::escapeEndsRun()
{
    QFETCH(bool, waiting);
    QPointer<LoginWindow> window = openWindow();
    if (waiting) {
        type(window, QStringLiteral("mario"));
        press(window, Qt::Key_Tab);
        type(window, QStringLiteral("secret"));
        press(window, Qt::Key_Return);
        QVERIFY(window->lblWait()->isVisible());
    }

    // Escape ends the run with code 0 in both rows. Even with a request pending, nothing reaches
    // the service.
    QCOMPARE(TestSupport::endOf([&] { press(window, Qt::Key_Escape); }), 0);
    QVERIFY(!LauncherWindow::openWindows().contains(window.data()));
    QTRY_VERIFY(window.isNull());
    QVERIFY(m_dialogs->messages.isEmpty());
    QVERIFY(m_service->requests().isEmpty());
}

void TestLoginWindow::wheelTurnsWhileRequestIsOut()
{
    FakeAnswer answer = FakeAnswer::withStatus(200, loginAnswer("ok"));
    answer.fault = FakeAnswer::Fault::Trickle;
    answer.trickleInterval = 15ms;
    m_service->setTaskAnswer(QStringLiteral("loginUser"), answer);
    QPointer<LoginWindow> window = openWindow();
    // Paints of the wheel while the login request is the only one the
    // service has received: from its arrival until the update run's request.
    struct RequestPaints : QObject {
        // Read on every paint to count only those made while exactly one request is recorded.
        const FakeWebService *service = nullptr;
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && service->requests().size() == 1)
                ++count;
            // Returning false lets every paint still reach the wheel.
            return false;
        }
    } paints;
    paints.service = m_service.get();
    // Installed on the wheel alone, so paints of other controls are not counted.
    window->ProgressWheel1()->installEventFilter(&paints);

    type(window, QStringLiteral("mario"));
    press(window, Qt::Key_Tab);
    type(window, QStringLiteral("secret"));
    press(window, Qt::Key_Return);

    QVERIFY(handedOver(window));
    // The answer took over a second to trickle in; the wheel turns every 80 ms.
    QCOMPARE_GE(paints.count, 3);
}

KOLVI_TEST_MAIN(TestLoginWindow)
#include "tst_loginwindow.moc"
