#include "core/MainMenuBar.h"

#include "platform/Termination.h"
#include "platform/UnexpectedError.h"

#include <QPointer>

MainMenuBar *MainMenuBar::instance()
{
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
    QAction *quit = addItem(menu, QStringLiteral("FileQuit"), QStringLiteral("&Quit"),
                            QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    // Choosing Quit is the user ending the run.
    connect(quit, &QAction::triggered, this, ErrorGuard::slot([] { Termination::endProgram(0); }));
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
    return findChild<QAction *>(name);
}
