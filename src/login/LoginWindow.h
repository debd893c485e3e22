#pragma once

#include "platform/ui/LauncherWindow.h"

class QLabel;
class QLineEdit;
class QPushButton;
class Spinner;

// The first-run login: asks for a user name and a password, sends the login
// request, stores the user record the web service returns and hands over to
// the update run.
class LoginWindow : public LauncherWindow {
    Q_OBJECT
public:
    // Its open event, once shown, may end the run when the internet cannot be
    // reached.
    LoginWindow();

    QLineEdit *txtUser() const;
    QLineEdit *txtPass() const;
    QPushButton *bttOk() const;
    QPushButton *CloseButton() const;
    Spinner *ProgressWheel1() const;
    QLabel *lblWait() const;

    void Event_Open() override;

private:
    // The form is disabled for this long before the request goes out, so the
    // wait indicator is on screen while the request blocks the event loop.
    static constexpr int kRequestDelayMs = 500;

    void Layout();
    void CreateControls();

    void bttOk_Action();
    void CloseButton_Action();
    bool isServerResponseOK();
    void processLogin();
    void doPostLogin();
    bool FormValidate();
    void EnableWindowButtons(bool enabled);
    void requestLogin();
};
