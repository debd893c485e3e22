#include "platform/ui/LauncherWindow.h"

#include "platform/ui/QuitAction.h"
#include "platform/run/Termination.h"
#include "platform/run/UnexpectedError.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

namespace {
QList<LauncherWindow *> g_open;
bool g_autoQuit = false;

void clickIfEnabled(QPushButton *button)
{
    if (button->isEnabled() && button->isVisible())
        button->click();
}
} // namespace

LauncherWindow::LauncherWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    g_open.append(this);
#ifndef Q_OS_MACOS
    addAction(QuitAction::instance());
#endif
}

LauncherWindow::~LauncherWindow()
{
    g_open.removeAll(this);
    // Destroyed without closing: whoever waits on it must not wait forever.
    if (m_modalLoop)
        m_modalLoop->quit();
}

QList<LauncherWindow *> LauncherWindow::openWindows()
{
    return g_open;
}

void LauncherWindow::setAutoQuit(bool on)
{
    g_autoQuit = on;
}

bool LauncherWindow::autoQuit()
{
    return g_autoQuit;
}

void LauncherWindow::setDefaultButton(QPushButton *button)
{
    button->setDefault(true);
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, button, [button] { clickIfEnabled(button); });
    }
}

void LauncherWindow::setCancelButton(QPushButton *button)
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(shortcut, &QShortcut::activated, button, [button] { clickIfEnabled(button); });
}

QFont LauncherWindow::smallSystemFont()
{
    // macOS's small system font is two points below the system font.
    QFont font = QApplication::font();
    if (font.pointSizeF() > 2)
        font.setPointSizeF(font.pointSizeF() - 2);
    return font;
}

QPoint LauncherWindow::centredPosition(const QSize &screen, const QSize &window)
{
    // Floating-point halves truncated toward zero: a screen narrower than the
    // window gives a negative position, -49 rather than -50 for 401 and 500.
    const auto half = [](int free) { return int(double(free) / 2.0); };
    return {half(screen.width() - window.width()), half(screen.height() - window.height())};
}

void LauncherWindow::centreOnMainScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    move(area.topLeft() + centredPosition(area.size(), size()));
}

void LauncherWindow::showModal()
{
    QEventLoop loop;
    m_modalLoop = &loop;
    setWindowModality(Qt::ApplicationModal);
    show();
    const QPointer<LauncherWindow> self(this);
    loop.exec();
    // The loop may also have ended without the window closing (the
    // application quitting): it must not be quit again once it is gone.
    if (self)
        m_modalLoop = nullptr;
}

void LauncherWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (std::exchange(m_opened, true))
        return;
    QTimer::singleShot(0, this, ErrorGuard::slot([this] { Event_Open(); }));
}

void LauncherWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    g_open.removeAll(this);
    if (m_modalLoop) {
        // Whoever waits on this window takes the next step itself.
        m_modalLoop->quit();
        m_modalLoop = nullptr;
        return;
    }
    if (event->spontaneous() && g_autoQuit && g_open.isEmpty())
        ErrorGuard::run([] { Termination::endProgram(0); });
}
