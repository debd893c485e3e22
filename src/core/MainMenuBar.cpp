/*
 * Builds the shared menu bar once, File first and Edit second, because addMenu appends in call
 * order. Callers find menus and commands again by their object names rather than by stored
 * pointers. Quit is the application-wide action from QuitAction; the Edit items are new actions
 * made by addItem.
 */
#include "core/MainMenuBar.h"

#include "platform/ui/QuitAction.h"

#include <QPointer>

MainMenuBar *MainMenuBar::instance()
{
    // The guarded pointer turns null once the menu bar is deleted along with the window that holds
    // it. The next call then builds a fresh one instead of returning a dangling pointer.
    static QPointer<MainMenuBar> shared;
    if (!shared)
        shared = new MainMenuBar();
    return shared;
}

MainMenuBar::MainMenuBar()
    : QMenuBar(nullptr)
{
    Untitled0();
    Untitled1();
}

void MainMenuBar::Untitled0()
{
    QMenu *menu = addMenu(QStringLiteral("&File"));
    menu->setObjectName(QStringLiteral("FileMenu"));
    // The application's own quit command: it outlives this menu bar, which
    // goes with the splash window where the menu bar is not global.
    QAction *quit = QuitAction::instance();
    // The shared action is renamed and retitled on every build, so item("FileQuit") finds it in
    // the new File menu.
    quit->setObjectName(QStringLiteral("FileQuit"));
    quit->setText(QStringLiteral("&Quit"));
    menu->addAction(quit);
}

void MainMenuBar::Untitled1()
{
    QMenu *menu = addMenu(QStringLiteral("&Edit"));
    menu->setObjectName(QStringLiteral("EditMenu"));
    addItem(menu, QStringLiteral("EditUndo"), QStringLiteral("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z));
    menu->addSeparator()->setObjectName(QStringLiteral("EditSeparator1"));
    addItem(menu, QStringLiteral("EditCut"), QStringLiteral("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X));
    addItem(menu, QStringLiteral("EditCopy"), QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
    addItem(menu, QStringLiteral("EditPaste"), QStringLiteral("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V));
    addItem(menu, QStringLiteral("EditClear"), QStringLiteral("&Delete"), QKeySequence());
    menu->addSeparator()->setObjectName(QStringLiteral("EditSeparator2"));
    addItem(menu, QStringLiteral("EditSelectAll"), QStringLiteral("Select &All"),
            QKeySequence(Qt::CTRL | Qt::Key_A));
}

QAction *MainMenuBar::addItem(QMenu *menu, const QString &name, const QString &caption,
                              const QKeySequence &shortcut)
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    return action;
}

QMenu *MainMenuBar::FileMenu() const
{
    return findChild<QMenu *>(QStringLiteral("FileMenu"));
}

QMenu *MainMenuBar::EditMenu() const
{
    return findChild<QMenu *>(QStringLiteral("EditMenu"));
}

QAction *MainMenuBar::FileQuit() const
{
    return item(QStringLiteral("FileQuit"));
}

QAction *MainMenuBar::item(const QString &name) const
{
    // Walking each menu's action list also finds actions that are not children of this menu bar,
    // such as the shared Quit action. The final findChild covers actions parented anywhere below
    // the menu bar.
    for (const QMenu *menu : findChildren<QMenu *>()) {
        for (QAction *action : menu->actions()) {
            if (action->objectName() == name)
                return action;
        }
    }
    return findChild<QAction *>(name);
}
