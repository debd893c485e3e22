/*
 * Helpers for whole-run update tests. snapshot reads a folder into a map from relative path to
 * content, listEntry and remoteList build the XML update list, and zipOf packs such a map into an
 * archive. Release keeps a FakeWebService whose file root is its own temporary folder: serve
 * writes a file there, publish sets the checkUpdates answer, and fetches counts the requests for a
 * file. The run helpers start a LauncherRun and press Return in message boxes on the Xvfb display
 * until the run ends.
 */
#include "UpdateRuns.h"

#include "support/ZipWriter.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>

namespace UpdateRuns {

using TestSupport::FakeAnswer;
using TestSupport::FakeWebService;

Tree snapshot(const QString &root)
{
    Tree tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // An unreadable file still gets an entry, so a before/after comparison notices it.
        tree.insert(QDir(root).relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>");
    }
    return tree;
}

QByteArray listEntry(const QByteArray &name, const QByteArray &content)
{
    // Each entry carries the MD5 in hex and the byte count, e.g. "new a" gives size 5.
    return "<file><name>" + name + "</name><hash>" + QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()
           + "</hash><size>" + QByteArray::number(content.size()) + "</size></file>";
}

QByteArray remoteList(const QByteArray &build, const QByteArray &entries)
{
    return "<?xml version=\"1.0\"?><update><build>" + build + "</build><files>" + entries + "</files></update>";
}

QByteArray zipOf(const Tree &files)
{
    ZipWriter zip;
    QSet<QString> folders;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QStringList levels = it.key().split(QLatin1Char('/'));
        QString folder;
        // The last level is the file itself. For "a/b/c" the folders "a/" and "a/b/" are added
        // before the file, and the set keeps a folder shared by several files from being added
        // twice.
        for (qsizetype i = 0; i + 1 < levels.size(); ++i) {
            folder += levels[i] + QLatin1Char('/');
            if (!folders.contains(folder)) {
                folders.insert(folder);
                zip.folder(folder.toUtf8());
            }
        }
        zip.file(it.key().toUtf8(), it.value());
    }
    return zip.bytes();
}

Release::Release()
    : m_service(std::make_unique<FakeWebService>())
{
    // m_files is already constructed here, so its path exists when it becomes the service's file
    // root.
    m_service->setFileRoot(m_files.path());
}

QByteArray Release::serve(const QByteArray &name, const QByteArray &content)
{
    const QString path = m_files.filePath(QString::fromUtf8(name));
    // Parent folders are made first, so a nested name like "files/mac/lib/a.jar" can be served.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return listEntry(name, content);
}

void Release::publish(const QByteArray &list)
{
    m_service->setTaskAnswer(QStringLiteral("checkUpdates"), FakeAnswer::withStatus(200, list));
}

int Release::fetches(const QByteArray &name) const
{
    int count = 0;
    for (const TestSupport::RecordedRequest &request : m_service->requests())
        count += request.path == "/" + name ? 1 : 0;
    return count;
}

void Release::prepare(const LauncherRun &run) const
{
    run.writeStartXml(QStringLiteral("Kolvi"), m_service->baseAddress(), FakeWebService::kDefaultScriptPath);
    run.storeUser();
}

namespace {

// Answers each message box with Return, at most `answers` of them, while the
// run goes on; true once it has ended.
bool answerUntilEnd(LauncherRun &run, const XvfbDisplay &x, int answers, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QString answered;
    while (run.isRunning() && !deadline.hasExpired()) {
        const QString box = answers > 0 ? x.waitForWindow(XvfbDisplay::messageBox(), 1) : QString();
        // A box with the same name as the last one answered is not counted again while it is still
        // shown.
        if (!box.isEmpty() && box != answered && x.typeInto(XvfbDisplay::messageBox(), {QStringLiteral("Return")}, 1000)) {
            answered = box;
            --answers;
        }
        QTest::qWait(50);
    }
    return !run.isRunning();
}

} // namespace

bool runAnswering(LauncherRun &run, const XvfbDisplay &x, int answers, int timeoutMs)
{
    run.start(x.display());
    // Its result is not used: endsWith, given only 1 ms, decides whether the run ended with status
    // 0.
    answerUntilEnd(run, x, answers, timeoutMs);
    return run.endsWith(0, &x, 1);
}

bool runOffline(LauncherRun &run, int timeoutMs)
{
    // Giving the ping tool status 2 is what sets this run apart as offline.
    run.setToolStatus(QStringLiteral("ping"), 2);
    run.start();
    return run.endsWith(0, nullptr, timeoutMs);
}

bool runUntilKilled(LauncherRun &run, const XvfbDisplay &x)
{
    run.start(x.display());
    // True only when the run ended within 60 s and not by a normal exit. Otherwise the windows and
    // the log are reported.
    if (answerUntilEnd(run, x, 1, 60000) && !run.exitedNormally())
        return true;
    qWarning("The run was not killed: it %s.\nwindows:\n%s\nlauncher output:\n%s",
             run.isRunning() ? "still runs" : qPrintable(QStringLiteral("ended with %1").arg(run.exitStatus())),
             qPrintable(x.describeWindows()), qPrintable(run.debugLog()));
    run.waitForEnd(1);
    return false;
}

} // namespace UpdateRuns
