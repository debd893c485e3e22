/*
 * Shows the login form and runs the login. Event_Open checks the connection and ends the run
 * without one; the OK button validates both fields, disables the form and, after a short timer,
 * sends the request. isServerResponseOK reads the XML answer, stores any user record through App's
 * current user and reports whether the result was "ok"; doPostLogin then closes the window and
 * starts the updater. A wrong login re-enables the form, while a lost connection or an unreadable
 * answer ends the run with a message.
 */
#include "login/LoginWindow.h"

#include "core/App.h"
#include "core/AppUtils.h"
#include "core/LocalizedStrings.h"
#include "core/NetTools.h"
#include "core/ShellUtils.h"
#include "platform/run/Dialogs.h"
#include "platform/run/LineEnd.h"
#include "platform/run/MainThread.h"
#include "platform/ui/Spinner.h"
#include "platform/run/Termination.h"
#include "platform/run/UnexpectedError.h"
#include "platform/formats/Xml.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <limits>

namespace {

// Shown before the run ends for want of a connection; the window's opening
// and the request put a different number of line ends between the two parts.
[[noreturn]] void endForMissingConnection(int lineEnds)
{
    // Never returns, so callers need no code after it.
    MainThread::endWithMessage(LocalizedStrings::missingConnection(lineEnds));
}

[[noreturn]] void endForUnreadableAnswer()
{
    MainThread::endWithMessage(LocalizedStrings::kLoginServerError());
}

QLineEdit *createField(QWidget *parent, const QString &name, const QString &cueText, const QRect &geometry)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setGeometry(geometry);
    field->setPlaceholderText(cueText);
    field->setAlignment(Qt::AlignCenter);
    field->setFrame(true);
    // Neither the user name nor the password has a length limit of ours.
    field->setMaxLength(std::numeric_limits<int>::max());
    QFont font = field->font();
    font.setPointSize(26);
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    field->setFont(font);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    field->setPalette(palette);
    return field;
}

QPushButton *createButton(QWidget *parent, const QString &name, const QString &caption, const QRect &geometry)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    return button;
}

} // namespace

LoginWindow::LoginWindow()
{
    Layout();
    CreateControls();
}

void LoginWindow::Layout()
{
    setWindowTitle(QStringLiteral("Login"));
    resize(340, 196);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    setWindowFlag(Qt::WindowFullscreenButtonHint, false);
}

void LoginWindow::CreateControls()
{
    // No layout manager: every control keeps its place when the window is resized.
    QLineEdit *user = createField(this, QStringLiteral("txtUser"), QStringLiteral("Username"), {20, 20, 300, 40});
    QLineEdit *pass = createField(this, QStringLiteral("txtPass"), QStringLiteral("Password"), {20, 72, 300, 40});
    // The password is masked as it is typed.
    pass->setEchoMode(QLineEdit::Password);

    QPushButton *ok = createButton(this, QStringLiteral("bttOk"), LocalizedStrings::kButtonLogin(), {240, 156, 80, 20});
    // As the default button, OK is triggered by Return from either field.
    setDefaultButton(ok);
    connect(ok, &QPushButton::clicked, this, ErrorGuard::slot([this] { bttOk_Action(); }));

    QPushButton *close = createButton(this, QStringLiteral("CloseButton"), LocalizedStrings::kButtonClose(),
                                      {20, 156, 80, 20});
    setCancelButton(close);
    connect(close, &QPushButton::clicked, this, ErrorGuard::slot([this] { CloseButton_Action(); }));

    auto *wheel = new Spinner(this);
    wheel->setObjectName(QStringLiteral("ProgressWheel1"));
    // The wheel and the wait text are hidden in Event_Open and shown only while a request is
    // pending.
    wheel->setGeometry(20, 124, 20, 20);

    auto *wait = new QLabel(LocalizedStrings::kLoginWait(), this);
    wait->setObjectName(QStringLiteral("lblWait"));
    wait->setGeometry(48, 124, 272, 20);
    wait->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    wait->setTextInteractionFlags(Qt::NoTextInteraction);
    wait->setStyleSheet(QStringLiteral("color: black; background: transparent;"));

    // Tab moves from user name to password to OK to Close.
    setTabOrder(user, pass);
    setTabOrder(pass, ok);
    setTabOrder(ok, close);
}

QLineEdit *LoginWindow::txtUser() const
{
    // The accessors look controls up by the object names set in CreateControls, so a renamed
    // control makes them return nullptr.
    return findChild<QLineEdit *>(QStringLiteral("txtUser"));
}

QLineEdit *LoginWindow::txtPass() const
{
    return findChild<QLineEdit *>(QStringLiteral("txtPass"));
}

QPushButton *LoginWindow::bttOk() const
{
    return findChild<QPushButton *>(QStringLiteral("bttOk"));
}

QPushButton *LoginWindow::CloseButton() const
{
    return findChild<QPushButton *>(QStringLiteral("CloseButton"));
}

Spinner *LoginWindow::ProgressWheel1() const
{
    return findChild<Spinner *>(QStringLiteral("ProgressWheel1"));
}

QLabel *LoginWindow::lblWait() const
{
    return findChild<QLabel *>(QStringLiteral("lblWait"));
}

void LoginWindow::bttOk_Action()
{
    processLogin();
}

void LoginWindow::CloseButton_Action()
{
    close();
    // The program ends with status 0 right after the window closes.
    Termination::endProgram(0);
}

void LoginWindow::Event_Open()
{
    AppUtils::CloseSplash();
    centreOnMainScreen();
    ProgressWheel1()->hide();
    lblWait()->hide();
    // With a connection the form simply stays open for input.
    if (ShellUtils::ping())
        return;
    // The window goes before the message; a window the launcher closes itself
    // never ends the run, the end comes after the message.
    close();
    endForMissingConnection(2);
}

void LoginWindow::processLogin()
{
    if (!FormValidate())
        return;
    EnableWindowButtons(false);
    QTimer::singleShot(kRequestDelayMs, this, ErrorGuard::slot([this] { requestLogin(); }));
}

bool LoginWindow::FormValidate()
{
    // Both fields are trimmed, so a field of spaces counts as empty.
    const QString user = txtUser()->text().trimmed();
    const QString pass = txtPass()->text().trimmed();
    QStringList errors;
    if (user.isEmpty()) {
        errors << LocalizedStrings::kLoginUsernameError();
        txtUser()->setFocus();
    }
    if (pass.isEmpty()) {
        errors << LocalizedStrings::kLoginPasswordError();
        // When both are empty, both messages are listed and focus ends on the password field,
        // since it is set last.
        txtPass()->setFocus();
    }
    if (errors.isEmpty())
        return true;
    // The form stays enabled, so the user can correct the fields and try again.
    Dialogs::message(LocalizedStrings::kLoginValidationError() + kLineEnd + kLineEnd + errors.join(kLineEnd));
    return false;
}

void LoginWindow::EnableWindowButtons(bool enabled)
{
    bttOk()->setEnabled(enabled);
    txtPass()->setEnabled(enabled);
    txtUser()->setEnabled(enabled);
    lblWait()->setVisible(!enabled);
    ProgressWheel1()->setVisible(!enabled);
}

void LoginWindow::requestLogin()
{
    if (isServerResponseOK()) {
        doPostLogin();
        return;
    }
    // Reached only when the server answered with a result other than "ok": the form is re-enabled
    // for another try.
    EnableWindowButtons(true);
    Dialogs::message(LocalizedStrings::kLoginAuthError());
}

bool LoginWindow::isServerResponseOK()
{
    const QString pass = txtPass()->text().trimmed();
    const QString user = txtUser()->text().trimmed();
    // The request encodes the whole string as one value; the web service
    // splits it again.
    const QString params = QStringLiteral("u=") + user + QStringLiteral("&p=") + pass;

    NetTools tools;
    // Checked again because the connection may have been lost since the window opened; one line
    // end here against two at opening.
    if (!ShellUtils::ping())
        endForMissingConnection(1);
    const QString answer = tools.getServerResponse(QStringLiteral("loginUser"), params);
    // An empty answer is treated like an unreadable one.
    if (answer.isEmpty())
        endForUnreadableAnswer();

    Xml root;
    if (!root.LoadXml(answer))
        endForUnreadableAnswer();
    const std::optional<Xml> result = root.FindChild(QStringLiteral("result"));
    if (!result)
        endForUnreadableAnswer();
    // The comparison ignores letter case, so "OK" also succeeds; any other result means wrong
    // credentials, and no user data is read.
    if (result->Content().toLower() != QLatin1String("ok"))
        return false;

    const std::optional<Xml> userElement = root.FindChild(QStringLiteral("user"));
    // An "ok" answer without a user element still logs in, and the stored record stays as it was.
    if (!userElement)
        return true;
    const User::Record record = userElement->childTexts();
    // A record too large to be read back ends the run instead of being stored.
    if (!User::storable(record))
        endForUnreadableAnswer();
    // updateUser throws an UnexpectedError when user.xml cannot be written, so the login does not
    // go on.
    App::instance().currentUser().updateUser(record);
    return true;
}

void LoginWindow::doPostLogin()
{
    // Closed by the launcher on its way to the next step: this never ends the run.
    close();
    // The window is closed before the updater starts, so the next step runs with the form gone.
    App::instance().LaunchUpdater();
}
