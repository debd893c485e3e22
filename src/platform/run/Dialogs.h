#pragma once

#include <QString>

#include <functional>
#include <optional>

// The modal message box and the two-button question, one way each.
namespace Dialogs {

struct Question {
    QString text;          // main text
    QString explanation;   // informative text below it
    QString actionCaption; // the default button; Return presses it
    QString cancelCaption; // the escape button; Esc presses it
};

enum class Choice { Action, Cancel };

void message(const QString &text);
Choice ask(const Question &question);

// In-process tests answer in place of the user: while a hook is set, no box
// is shown and every message and question goes to it.
struct TestHook {
    std::function<void(const QString &text)> onMessage;
    std::function<Choice(const Question &question)> onQuestion;
};
void setTestHook(std::optional<TestHook> hook);

} // namespace Dialogs
