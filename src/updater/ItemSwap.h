#pragma once

#include <QString>

// Replaces an installed item (an archive's unpacked folder) by a new one: the
// installed item is moved aside under its backup name, the new one moved in,
// the backup removed. A run can end anywhere in between (a kill, a power
// cut), so the pair is recorded in the updates folder before the first move
// and the record goes once the backup is gone; every start completes or
// undoes a recorded swap before anything looks for the main program. Paths
// are recorded relative to the install folder: nothing outside it is ever
// touched, wherever the install folder has moved since.
class ItemSwap {
public:
    ItemSwap(QString installPath, QString updatesPath);

    // Puts `staged` in place of the item at `relativeItem` below the install
    // folder. False when it cannot: the installed item is then back in its
    // place, or, when even that failed, the record stays for the next start.
    bool swapIn(const QString &staged, const QString &relativeItem) const;

    // Completes or undoes the swap a run left recorded: with the item missing
    // the backup goes back; with both there the backup goes. False when that
    // failed; the record then stays, for the next start to try again.
    bool recover() const;

    QString recordPath() const;

private:
    bool writeRecord(const QString &relativeItem) const;
    void dropRecord() const;
    bool removeBackup(const QString &backup) const;

    QString m_install;
    QString m_updates;
};
