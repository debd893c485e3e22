#pragma once

#include <QMap>
#include <QString>

// The archives the install refused for their own bytes, each with the digest
// it was listed with; one that the disk failed is not among them. A refused
// archive stays in the updates folder; without this record every later run
// would find it waiting, refuse it again and end, and the main program would
// never open until the maker changed the archive. While the list gives the
// same digest, it is neither fetched nor installed again.
class RefusedArchives {
public:
    // The record of the updates folder at `updatesPath`; a missing or
    // unreadable record holds nothing.
    static RefusedArchives load(const QString &updatesPath);

    // Whether the archive at `localPath` (below the updates folder, as the
    // name mapping gives it) was refused with the digest `hash`. Names and
    // digests are compared with letter case ignored.
    bool contains(const QString &localPath, const QString &hash) const;

    // Remembers a refusal, or forgets one once the archive is installed;
    // written whole. False, with the reason in the debug log, when the record
    // cannot be written.
    bool refuse(const QString &localPath, const QString &hash);
    bool forget(const QString &localPath);

private:
    struct Refusal {
        QString localPath;
        QString hash;
    };
    bool save() const;

    QString m_path;
    QMap<QString, Refusal> m_refusals;
};
