/*
 * Keeps the refusal record as a file in the updates folder. load reads it once into a map keyed by
 * the case-folded path, and contains answers from that map. refuse and forget change the map and
 * then rewrite the whole file through save, so after a successful change the file matches the map.
 */
#include "updater/RefusedArchives.h"

#include "core/FileList.h"
#include "core/UpdatesFolder.h"
#include "platform/run/DebugLog.h"
#include "platform/fs/WholeFile.h"

#include <QFile>
#include <QStringList>

namespace {

QString keyOf(const QString &localPath)
{
    // Case folding makes "A.zip" and "a.zip" one key, so a new refusal replaces the old line
    // rather than adding a second one.
    return localPath.toCaseFolded();
}

} // namespace

RefusedArchives RefusedArchives::load(const QString &updatesPath)
{
    RefusedArchives refused;
    refused.m_path = updatesPath + QLatin1Char('/') + UpdatesFolder::kRefusedRecordName;
    QFile file(refused.m_path);
    // The path is set before the open, so a record that starts empty can still be written by a
    // later refuse.
    if (!file.open(QIODevice::ReadOnly))
        return refused;
    // One refusal a line: the digest, a tab and the path, both
    // percent-encoded (what the server lists may hold any character).
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        // A line without a tab is skipped; the digest comes before the first tab and the path
        // after it.
        if (tab < 0)
            continue;
        const Refusal refusal{QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(tab + 1).toUtf8())),
                              QString::fromUtf8(QByteArray::fromPercentEncoding(line.left(tab).toUtf8()))};
        refused.m_refusals.insert(keyOf(refusal.localPath), refusal);
    }
    return refused;
}

bool RefusedArchives::contains(const QString &localPath, const QString &hash) const
{
    const auto it = m_refusals.constFind(keyOf(localPath));
    return it != m_refusals.cend() && FileList::sameDigest(it->hash, hash);
}

bool RefusedArchives::refuse(const QString &localPath, const QString &hash)
{
    m_refusals.insert(keyOf(localPath), {localPath, hash});
    return save();
}

bool RefusedArchives::forget(const QString &localPath)
{
    // Forgetting a path that was never refused writes nothing and counts as success.
    if (m_refusals.remove(keyOf(localPath)) == 0)
        return true;
    return save();
}

bool RefusedArchives::save() const
{
    // With no refusal left, the file is removed rather than written empty; a file that is already
    // absent counts as success.
    if (m_refusals.isEmpty()) {
        QFile file(m_path);
        if (!file.exists() || file.remove())
            return true;
        DebugLog::write(QStringLiteral("Cannot remove %1: %2").arg(m_path, file.errorString()));
        return false;
    }
    QByteArray content;
    for (const Refusal &refusal : m_refusals)
        content += refusal.hash.toUtf8().toPercentEncoding() + '\t' + refusal.localPath.toUtf8().toPercentEncoding("/") + '\n';
    QString error;
    if (WholeFile::replace(m_path, content, &error))
        return true;
    DebugLog::write(QStringLiteral("Cannot write %1: %2").arg(m_path, error));
    return false;
}
