/*
 * Shows a modal message box or a two-button question, unless a test hook is set; then each goes to
 * the hook and nothing is shown.
 */
#include "platform/run/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
// While this holds a hook, no box is shown.
std::optional<Dialogs::TestHook> g_hook;
}

namespace Dialogs {

void setTestHook(std::optional<TestHook> hook)
{
    g_hook = std::move(hook);
}

void message(const QString &text)
{
    if (g_hook) {
        // A hook without onMessage drops the message.
        if (g_hook->onMessage)
            g_hook->onMessage(text);
        return;
    }
    QMessageBox box;
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

Choice ask(const Question &question)
{
    if (g_hook)
        return g_hook->onQuestion ? g_hook->onQuestion(question) : Choice::Cancel;
    QMessageBox box;
    box.setText(question.text);
    box.setInformativeText(question.explanation);
    QPushButton *action = box.addButton(question.actionCaption, QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(question.cancelCaption, QMessageBox::RejectRole);
    box.setDefaultButton(action);
    box.setEscapeButton(cancel);
    box.exec();
    // Any button but the action button, Esc included, counts as Cancel.
    return box.clickedButton() == action ? Choice::Action : Choice::Cancel;
}

} // namespace Dialogs
