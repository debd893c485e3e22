#pragma once

#include <QString>

// One launcher at a time per install: two that update one tree at once move
// each other's items into each other and rename each other's half-written
// files into place. The lock is a file whose owner the system knows, so that
// the lock of a process that died is taken over; it is held until the
// process ends.
namespace RunLock {

enum class Outcome {
    Taken,
    // A live process holds it.
    HeldElsewhere,
    // It cannot be made (no permission, a full disk): see the error.
    Failed,
};

// Takes the lock at `lockPath` for this process; taking the one already held
// again is taken. Taking another releases the one held before.
Outcome take(const QString &lockPath, QString *error = nullptr);

// Gives the lock up, removing its file: the end of the program, once nothing
// of the run is left to finish.
void release();

} // namespace RunLock
