/*
 * Reads the web service's file lists. Document loads a list whole and hands out the entries under
 * its "files" child by position, Entry wraps one entry's fields with accessors that throw on a
 * missing field, and Index builds a case-folded name lookup over a Document, keeping the first
 * entry for each name. parseSize and sameDigest read the listed size and hash for comparison with
 * files on disk.
 */
#include "core/FileList.h"

#include "core/MiscUtils.h"
#include "platform/run/DebugLog.h"
#include "platform/run/UnexpectedError.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace FileList {

QString requiredField(const QMap<QString, QString> &fields, QLatin1StringView key)
{
    const auto it = fields.constFind(key);
    // Only an absent key throws; a present but empty text is returned as it is.
    if (it == fields.cend())
        throw UnexpectedError(QStringLiteral("File list entry without %1").arg(key));
    return *it;
}

qint64 parseSize(const QString &text)
{
    // Only the whole part is read, so "1048576.9" and "-2.5" are cut toward
    // zero by leaving the fraction alone.
    static const QRegularExpression leadingNumber(QStringLiteral("^\\s*([+-]?[0-9]+)"));
    // "  42abc" gives 42 and "abc" gives 0. "99999999999999999999" matches but overflows
    // toLongLong, so ok is false and the result is 0.
    const QRegularExpressionMatch match = leadingNumber.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const qint64 size = match.captured(1).toLongLong(&ok);
    return ok ? size : 0;
}

Entry::Entry(QString tag, QMap<QString, QString> fields)
    : m_tag(std::move(tag))
    , m_fields(std::move(fields))
{
}

bool sameDigest(const QString &listed, const QString &computed)
{
    return listed.compare(computed, Qt::CaseInsensitive) == 0;
}

QString Entry::name() const
{
    return requiredField(m_fields, kName);
}

QString Entry::hash() const
{
    return requiredField(m_fields, kHash);
}

qint64 Entry::size() const
{
    return parseSize(requiredField(m_fields, kSize));
}

Document Document::load(const QString &path)
{
    Document list;
    // A failed load leaves an empty root, which simply has no children.
    list.m_root.LoadXmlFile(path);
    // With no "files" child, m_files stays empty: count gives 0 and entry throws.
    list.m_files = list.m_root.FindChild(QStringLiteral("files"));
    return list;
}

QString readBuild(const QString &path)
{
    return Xml::readChildContent(path, QStringLiteral("build"));
}

int Document::count() const
{
    return m_files ? m_files->NumChildren() : 0;
}

Entry Document::entry(int index) const
{
    if (!m_files)
        throw UnexpectedError(QStringLiteral("Entry %1 of a file list without files").arg(index));
    const Xml node = m_files->GetChild(index);
    return Entry(node.Tag(), MiscUtils::xmlToDictionary(node));
}

Index Index::load(const QString &path)
{
    Index index;
    if (!QFileInfo::exists(path))
        return index;
    const Document list = Document::load(path);
    for (int i = 0; i < list.count(); ++i) {
        const Entry entry = list.entry(i);
        if (!entry.has(kName))
            DebugLog::write(entry.tag());
        else if (const QString key = entry.name().toCaseFolded(); !index.m_entries.contains(key))
            index.m_entries.insert(key, entry.fields());
    }
    return index;
}

const QMap<QString, QString> *Index::find(const QString &serverPath) const
{
    // The path is folded the same way as the keys in load, so any letter case finds the entry.
    const auto it = m_entries.constFind(serverPath.toCaseFolded());
    return it == m_entries.cend() ? nullptr : &*it;
}

} // namespace FileList
