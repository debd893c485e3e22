/*
 * Creates the shared quit action on first use, owned by the application object, and creates it
 * again if it has been destroyed.
 */
#include "platform/ui/QuitAction.h"

#include "platform/run/Termination.h"
#include "platform/run/UnexpectedError.h"

#include <QAction>
#include <QCoreApplication>
#include <QPointer>

namespace QuitAction {

QAction *instance()
{
    static QPointer<QAction> shared;
    if (!shared) {
        shared = new QAction(QCoreApplication::instance());
        shared->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        shared->setMenuRole(QAction::QuitRole);
        // Triggering it ends the program with status 0 through the error guard.
        QObject::connect(shared, &QAction::triggered, shared, ErrorGuard::slot([] { Termination::endProgram(0); }));
    }
    return shared;
}

} // namespace QuitAction
