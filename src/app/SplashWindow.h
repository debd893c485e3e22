#pragma once

#include "platform/ui/LauncherWindow.h"

class QLabel;
class Spinner;

// The first window of every run: shows the version title while the start-up
// decision is taken, one second after it opens.
class SplashWindow : public LauncherWindow {
    Q_OBJECT
public:
    SplashWindow();

    Spinner *ProgressWheel1() const;
    QLabel *Label1() const;

    // Runs once the window is open: placement, title, the deferred decision.
    void Event_Open() override;
    void Dispatch();

    static constexpr int kDispatchDelayMs = 1000;

private:
    void CreateControls(QWidget *content);
    // One launcher per install, and the install whole, before anything else:
    // takes the install's lock (a launcher that finds it held ends at once)
    // and completes or undoes a swap that a killed run left recorded.
    static void takeTheInstall();
};
