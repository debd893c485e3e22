#pragma once

#include "java/JavaInstallWindow.h"
#include "platform/ui/LauncherWindow.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace JavaTestSupport {

inline const QString kVolume = QStringLiteral("/Volumes/JDK 8 Update 161/");
inline const QString kInstallScript = QStringLiteral(
    "do shell script \"sudo installer -verbose -package \\\"/Volumes/JDK 8 Update 161/JDK 8 Update 161.pkg\\\" "
    "-target /\" with administrator privileges");

inline JavaInstallWindow *openInstallWindow()
{
    for (LauncherWindow *window : LauncherWindow::openWindows()) {
        if (auto *install = qobject_cast<JavaInstallWindow *>(window))
            return install;
    }
    return nullptr;
}

// Calls `step` every few milliseconds while a modal wait runs, until it
// reports that it is done. Past the time limit the installer window is closed
// the launcher's way, so that no wait can hang a test, and `timedOut` is set.
class Driver {
public:
    explicit Driver(std::function<bool(JavaInstallWindow *window)> step = {}, int limitMs = 20000)
        : m_step(std::move(step))
        , m_deadline(limitMs)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start();
    }

    bool timedOut = false;

private:
    void tick()
    {
        JavaInstallWindow *window = openInstallWindow();
        if (m_deadline.hasExpired()) {
            m_timer.stop();
            if (window) {
                timedOut = true;
                window->close();
            }
            return;
        }
        if (m_step && window && m_step(window))
            m_step = {};
    }

    std::function<bool(JavaInstallWindow *window)> m_step;
    QDeadlineTimer m_deadline;
    QTimer m_timer;
};

} // namespace JavaTestSupport
