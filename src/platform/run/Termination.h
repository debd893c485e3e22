#pragma once

#include <functional>
#include <optional>

// The one way the launcher ends itself. Ending is immediate: whatever follows
// the call in the same step never runs, also inside a nested modal loop and
// while a worker thread is still busy. Only work that must not be cut in the
// middle (a swap of installed items) gets to finish the step it is in first.
namespace Termination {

// Thrown in place of ending the process while tests run in-process, so that
// they can watch where a run would have ended.
struct ProgramEnded {
    int status;
};

[[noreturn]] void endProgram(int status);

// How to bring work that runs beside the main thread to a safe stop: it
// returns once the work has stopped after the step it was in. Ending the
// program runs every registered stop first, on the ending thread.
using SafeStop = std::function<void()>;
int addSafeStop(SafeStop stop);
void removeSafeStop(int id);

// Set once a message that ends the program is on its way: from then on no
// timer, poll or deferred call of the run takes a further step while the box
// is up. Guarded entries from the event loop check it.
void markEnding();
bool isEnding();

// In test mode endProgram throws ProgramEnded; the event-loop guard records it.
void setTestMode(bool on);
bool testMode();
void recordEnd(int status);
std::optional<int> recordedEnd();
// Forgets a recorded end and the ending mark, for the next in-process run.
void clearRecordedEnd();

} // namespace Termination
