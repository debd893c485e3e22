#pragma once

#include <QString>

#include <functional>

// Work that belongs to the main thread: the user interface and the end of the
// program. Workers reach it only through here.
namespace MainThread {

bool isCurrent();

// Runs `work` at once on the main thread; from any other thread it is queued
// to the main thread's event loop.
void post(std::function<void()> work);

// Shows `text` in a modal message box and ends the program with status 0:
// the one way a run ends with a message. Nothing of the run moves on while the
// box is up. A worker hands the message to the main thread and stops where it is.
[[noreturn]] void endWithMessage(const QString &text);

} // namespace MainThread
