#pragma once

#include <QString>

// One launcher at a time per install: two that update one tree at once move
// each other's items into each other and rename each other's half-written
// files into place. The lock is the system's lock on the updates folder
// itself, held through an open descriptor for the life of the process: it
// goes with the process however that ends (a kill, a power cut), and there is
// no lock file whose leftovers (an empty or garbled file, a reused process
// id, a folder or a link at its name) could keep a later launcher out.
namespace RunLock {

enum class Outcome {
    Taken,
    // A live process holds it.
    HeldElsewhere,
    // It cannot be taken: the folder is missing, no folder or cannot be
    // opened, or its volume locks nothing. See the error.
    NotMade,
};

struct Taking {
    Outcome outcome = Outcome::NotMade;
    QString error;
};

// Takes the lock on `folder` for this process; taking the one already held
// again is taken. Taking another releases the one held before.
Taking take(const QString &folder);

// Gives the lock up: the end of the program, once nothing of the run is left
// to finish.
void release();

} // namespace RunLock
