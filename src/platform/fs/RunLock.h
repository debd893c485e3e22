#pragma once

#include <QString>
#include <QStringList>

// One launcher at a time per install: two that update one tree at once move
// each other's items into each other and rename each other's half-written
// files into place. The lock is the system's lock on an open file, held for
// the life of the process: it goes with the process however that ends (a
// kill, a power cut), so nothing left on the disk (an empty or garbled file,
// a reused process id) can ever hold it. Whatever stands at the lock's name
// and is no file that can be locked (a folder, a link, a file that cannot be
// read) is the launcher's own leftover: it is set aside, never followed.
namespace RunLock {

enum class Outcome {
    Taken,
    // A live process holds it.
    HeldElsewhere,
    // It cannot be made: its folder is missing or cannot be written (no
    // permission, a read-only or full volume), or the volume locks nothing.
    // See the error.
    NotMade,
};

struct Taking {
    Outcome outcome = Outcome::NotMade;
    QString error;
    // What stood at the lock's name and was set aside on the way.
    QStringList setAside;
};

// Takes the lock at `lockPath` for this process; taking the one already held
// again is taken. Taking another releases the one held before.
Taking take(const QString &lockPath);

// Gives the lock up, removing its file: the end of the program, once nothing
// of the run is left to finish.
void release();

} // namespace RunLock
