#include "updater/CheckFilesWorker.h"

#include "core/AppUtils.h"
#include "core/MiscUtils.h"
#include "core/UpdatesFolder.h"
#include "platform/run/DebugLog.h"
#include "platform/run/UnexpectedError.h"
#include "platform/fs/Volume.h"

#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <exception>
#include <future>

namespace {

// Never compared and never fetched. Matched level by level against the end
// of the server path, letter case ignored.
const QList<QStringList> kSkippedNames{
    {QStringLiteral(".DS_Store")},
    {QStringLiteral("Vorpek.zip")},
    {QStringLiteral("quentavilo"), QStringLiteral("uploader.xml")},
};

bool isSkippedName(const QString &serverPath)
{
    const QStringList levels = serverPath.split(QLatin1Char('/'));
    for (const QStringList &skipped : kSkippedNames) {
        if (skipped.size() > levels.size())
            continue;
        const auto last = levels.cend() - skipped.size();
        if (std::equal(skipped.cbegin(), skipped.cend(), last, [](const QString &a, const QString &b) {
                return a.compare(b, Qt::CaseInsensitive) == 0;
            }))
            return true;
    }
    return false;
}

} // namespace

// Digests on a pool of threads of their own. Going away, it abandons the
// digests still running and waits for them: no thread outlives the check.
class CheckFilesWorker::DigestPool {
public:
    DigestPool() { m_pool.setMaxThreadCount(QThread::idealThreadCount()); }
    ~DigestPool()
    {
        m_stop = true;
        m_pool.waitForDone();
    }
    DigestPool(const DigestPool &) = delete;
    DigestPool &operator=(const DigestPool &) = delete;

    int threads() const { return m_pool.maxThreadCount(); }

    // The digest, or the error of reading the file, when it is asked for.
    std::shared_future<QString> digest(const QString &path)
    {
        auto promise = std::make_shared<std::promise<QString>>();
        std::shared_future<QString> result = promise->get_future().share();
        m_pool.start([this, promise, path] {
            try {
                promise->set_value(MiscUtils::md5File(path, &m_stop));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return result;
    }

private:
    std::atomic_bool m_stop{false};
    QThreadPool m_pool;
};

// One entry of the remote list, read ahead of its turn, with the digest of
// its local copy already under way. Whatever goes wrong here is kept and
// raised only when the entry's turn comes, so that the entries before it are
// handled as if nothing had been read ahead.
struct CheckFilesWorker::Planned {
    enum class Kind { Skipped, OutsideInstallTree, Refused, Compare };

    std::exception_ptr error;
    Kind kind = Kind::Skipped;
    int position = 0;
    QString name;
    QString hash;
    qint64 size = 0;
    QString local;
    bool copyInUpdates = false;
    // Something that is no plain file of the tree lies where the copy would
    // be: it is never read, and never taken for the listed file.
    bool unreadableCopy = false;
    std::optional<std::shared_future<QString>> localDigest;
};

void CheckFilesWorker::setInputs(const Inputs &inputs)
{
    m_inputs = inputs;
}

FileList::DownloadList CheckFilesWorker::takeDownloadList()
{
    return succeeded() ? std::exchange(m_downloadList, {}) : FileList::DownloadList{};
}

QList<FileList::VerifiedFile> CheckFilesWorker::takeWaitingDownloads()
{
    return succeeded() ? std::exchange(m_waitingDownloads, {}) : QList<FileList::VerifiedFile>{};
}

QStringList CheckFilesWorker::takeRefusedArchives()
{
    return succeeded() ? std::exchange(m_refusedArchives, {}) : QStringList{};
}

void CheckFilesWorker::Event_Run()
{
    CheckFiles();
}

CheckFilesWorker::Planned CheckFilesWorker::plan(const FileList::Document &list, int index, DigestPool &digests)
{
    Planned planned;
    planned.position = index;
    try {
        const FileList::Entry entry = list.entry(index);
        planned.name = entry.name();
        planned.hash = entry.hash();
        planned.size = entry.size();
        if (planned.name.isEmpty() || isSkippedName(planned.name))
            return planned;

        using Where = AppUtils::LocalFiles::Copy::Where;
        const AppUtils::LocalFiles::Copy copy = m_localFiles->findLocalFile(planned.name);
        if (copy.where == Where::NoPlace) {
            planned.kind = Planned::Kind::OutsideInstallTree;
            return planned;
        }
        planned.local = copy.local;
        if (m_refused->contains(copy.local, planned.hash)) {
            planned.kind = Planned::Kind::Refused;
            return planned;
        }
        planned.kind = Planned::Kind::Compare;
        if (copy.where == Where::Missing)
            return planned;
        planned.copyInUpdates = copy.where == Where::Updates;
        if (copy.readable)
            planned.localDigest = digests.digest(copy.path);
        else
            planned.unreadableCopy = true;
    } catch (...) {
        planned.error = std::current_exception();
    }
    return planned;
}

void CheckFilesWorker::CheckFiles()
{
    const FileList::Document list = FileList::Document::load(m_inputs.remoteListPath);
    if (list.count() == 0)
        return;
    m_localFiles.emplace(AppUtils::LocalFiles::Places{m_inputs.target, m_inputs.updatesPath, m_inputs.installPath,
                                                      m_inputs.localListPath});
    m_refused = RefusedArchives::load(m_inputs.updatesPath);
    const int total = list.count();
    m_totEntries = total;
    m_progress = 1;

    DigestPool digests;
    // Enough digests under way to keep every pool thread busy, and a bound on
    // what is read ahead when few entries have a local copy.
    const int maxDigestsAhead = 2 * digests.threads();
    constexpr qsizetype kMaxEntriesAhead = 1024;
    std::deque<Planned> ahead;
    int digestsAhead = 0;
    int nextToPlan = 0;

    for (int i = 0; i < total; ++i) {
        throwIfStopped();
        m_percentage = qint64(double(m_progress.load() * 100) / double(total));

        while (nextToPlan < total && qsizetype(ahead.size()) < kMaxEntriesAhead && digestsAhead < maxDigestsAhead
               && (ahead.empty() || !ahead.back().error)) {
            ahead.push_back(plan(list, nextToPlan++, digests));
            digestsAhead += ahead.back().localDigest ? 1 : 0;
        }
        const Planned entry = std::move(ahead.front());
        ahead.pop_front();
        digestsAhead -= entry.localDigest ? 1 : 0;

        if (entry.error)
            std::rethrow_exception(entry.error);
        if (entry.kind == Planned::Kind::OutsideInstallTree)
            DebugLog::write(QStringLiteral("CheckFiles: skipped, names no file in the install tree: ") + entry.name);
        if (entry.kind == Planned::Kind::Refused) {
            // Refused at this digest already: judged again only once the
            // maker lists another.
            DebugLog::write(QStringLiteral("CheckFiles: skipped, refused at this digest before: ") + entry.name);
            m_refusedArchives << entry.local;
            ++m_refusedCount;
            ++m_progress;
        }
        if (entry.kind == Planned::Kind::Compare) {
            compare(entry);
            ++m_progress;
        }
    }
    --m_progress;
    fetchWhatSwapsReplace();
}

void CheckFilesWorker::compare(const Planned &entry)
{
    const Placed file{entry.position, {entry.name, entry.size, QString(), entry.hash, entry.local}};
    const bool archive = UpdatesFolder::isArchive(entry.local);
    switch (outcomeOf(entry)) {
    case Outcome::Fetch:
        listForDownload(file);
        break;
    case Outcome::Waiting:
        m_waitingDownloads.append({entry.local, entry.hash});
        break;
    case Outcome::InPlace:
        // An archive too: an item inside a swapped one goes with the swap.
        m_inPlace.append(file);
        return;
    }
    if (archive)
        m_swappedItems << UpdatesFolder::itemOf(entry.local);
}

CheckFilesWorker::Outcome CheckFilesWorker::outcomeOf(const Planned &entry)
{
    if (entry.unreadableCopy)
        return Outcome::Fetch;
    QString localHash;
    if (entry.localDigest) {
        localHash = entry.localDigest->get();
    } else {
        // An archive unpacked and deleted by an earlier install keeps its
        // digest only in local.xml.
        if (const QMap<QString, QString> *record = m_localFiles->fileInfo(entry.name))
            localHash = FileList::requiredField(*record, FileList::kHash);
    }
    if (!FileList::sameDigest(entry.hash, localHash))
        return Outcome::Fetch;
    return entry.copyInUpdates ? Outcome::Waiting : Outcome::InPlace;
}

void CheckFilesWorker::listForDownload(const Placed &file)
{
    m_toFetch.append(file);
    ++m_downloadCount;
    m_totDownloadSize += qMax(file.entry.remoteFileSize, qint64(0));
}

void CheckFilesWorker::fetchWhatSwapsReplace()
{
    if (!m_swappedItems.isEmpty()) {
        // Compared as the install tree's volume compares names: there the
        // swap replaces the item.
        const Volume::Names names = Volume::names(m_inputs.installPath);
        for (const Placed &file : std::as_const(m_inPlace)) {
            if (std::ranges::any_of(m_swappedItems, [&](const QString &item) {
                    return Volume::isInside(file.entry.localPath, item, names);
                }))
                listForDownload(file);
        }
        std::stable_sort(m_toFetch.begin(), m_toFetch.end(),
                         [](const Placed &a, const Placed &b) { return a.position < b.position; });
    }
    m_downloadList.reserve(m_toFetch.size());
    for (Placed &file : m_toFetch)
        m_downloadList.append(std::move(file.entry));
    m_toFetch.clear();
    m_inPlace.clear();
}
