#pragma once

#include <QList>
#include <QWidget>

class QEventLoop;
class QPushButton;

// Base of every launcher window. It carries the quit-on-last-window rule: only
// a window that the user closes ends the run, and only when no other launcher
// window, hidden ones included, is still open. Windows the launcher closes
// itself on its way to the next step never end the run.
class LauncherWindow : public QWidget {
    Q_OBJECT
public:
    explicit LauncherWindow(QWidget *parent = nullptr);
    ~LauncherWindow() override;

    // Open launcher windows in the order they were opened; a window stays open
    // while hidden and until it is closed.
    static QList<LauncherWindow *> openWindows();

    static void setAutoQuit(bool on);
    static bool autoQuit();

    // The system's small font, as labels of secondary text use it.
    static QFont smallSystemFont();

    // Return presses the default button, Esc the cancel button, as on a dialog.
    void setDefaultButton(QPushButton *button);
    void setCancelButton(QPushButton *button);

    // Places the window on the main screen at the centre of its full area,
    // each coordinate truncated toward zero.
    void centreOnMainScreen();
    static QPoint centredPosition(const QSize &screen, const QSize &window);

    // Shows the window application-modal and returns once it has closed,
    // however it closed. Its caller goes on from there, so closing it never
    // ends the run by the last-window rule, not even when the user closes it.
    // The window may be gone on return: read nothing of it afterwards.
    void showModal();

protected:
    // The window's open logic. It runs once, from the event loop right after
    // the window was first shown: whoever creates a window decides when it
    // opens, and the open logic may hide or close the window (a window hidden
    // inside its own show event would stay on screen).
    virtual void Event_Open() {}

    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QEventLoop *m_modalLoop = nullptr;
    bool m_opened = false;
};
