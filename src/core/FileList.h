#pragma once

#include "platform/formats/Xml.h"

#include <QHash>
#include <QLatin1StringView>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The file lists of the web service (the checkUpdates answer, kept as
// remote.xml, and local.xml, the list of the release last installed), the
// local build file, and the entries the update run passes from the check to
// the downloads.
namespace FileList {

// The fields of a file entry.
inline constexpr QLatin1StringView kName{"name"};
inline constexpr QLatin1StringView kHash{"hash"};
inline constexpr QLatin1StringView kSize{"size"};

// The text under `key`, or an unexpected error when there is none: the web
// service always sends all three fields.
QString requiredField(const QMap<QString, QString> &fields, QLatin1StringView key);
// Whether a listed digest (either letter case) is the one computed for a file
// (lower case).
bool sameDigest(const QString &listed, const QString &computed);
// A byte count as the lists write it: a decimal number cut toward zero. Text
// without a leading number, or one beyond the 64-bit range, counts as 0.
qint64 parseSize(const QString &text);

// One file of a release: the texts of the entry's direct children by tag (a
// repeated tag keeps its last text). The entry's own tag is free; it only
// serves the debug log.
class Entry {
public:
    Entry(QString tag, QMap<QString, QString> fields);

    const QString &tag() const { return m_tag; }
    const QMap<QString, QString> &fields() const { return m_fields; }
    bool has(QLatin1StringView field) const { return m_fields.contains(field); }

    // The server path, the listed MD5 digest and the byte count; a missing
    // field is an unexpected error.
    QString name() const;
    QString hash() const;
    qint64 size() const;

private:
    QString m_tag;
    QMap<QString, QString> m_fields;
};

// The release's build string of the file list at `path`, as it stands, not
// trimmed: the text of the root's first `build` child, as the list loaded
// whole would give it. The whole list is read, but no tree of it is built.
// Empty when there is none, or when the file is missing or does not parse
// (cut short, something after its end, beyond a bound of the XML node), even
// where it breaks only after the build: such a list is not the release's.
QString readBuild(const QString &path);

// A file list read whole from its file. A file that is missing or does not
// parse reads as a list with no entries; nothing reports it.
class Document {
public:
    static Document load(const QString &path);

    // Entries in document order, whatever their tag; duplicates are kept.
    int count() const;
    Entry entry(int index) const;

private:
    Xml m_root;
    std::optional<Xml> m_files;
};

// The entries of a file list by server path, letter case ignored: one read
// of the list serves the lookups of a whole check, whatever its length. Each
// lookup gives what a search of the list from its start would: the first
// entry with that name. Entries without a name are left out, each written to
// the debug log by its tag.
class Index {
public:
    // A file that is missing or does not parse gives an empty index.
    static Index load(const QString &path);

    // The fields of the first entry named `serverPath`, or none.
    const QMap<QString, QString> *find(const QString &serverPath) const;

private:
    QHash<QString, QMap<QString, QString>> m_entries;
};

// One file to fetch. The check fills the server path and the listed size; the
// download phase adds the target below the updates folder.
struct DownloadEntry {
    QString remoteFileName;
    qint64 remoteFileSize = 0;
    QString destFileName;
    // The listed digest: a download that does not carry it is not kept.
    QString remoteFileHash;
    // Where the name mapping puts the file, relative to the updates folder
    // (and to the install folder once installed); mapped once, by the check.
    QString localPath;
};

// A file in the updates folder that carries its listed digest: the only kind
// the install puts into the install tree.
struct VerifiedFile {
    // Relative to the updates folder.
    QString localPath;
    QString hash;
};

using DownloadList = QList<DownloadEntry>;

} // namespace FileList
