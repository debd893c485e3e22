// The update window: its controls, the run decision, the checkUpdates
// request, the update question, the commit and the stop button.
#include "updater/UpdaterWindow.h"

#include "core/App.h"
#include "core/AppUtils.h"
#include "core/LocalizedStrings.h"
#include "core/MiscUtils.h"
#include "core/NetTools.h"
#include "core/ShellUtils.h"
#include "platform/Anchors.h"
#include "platform/DebugLog.h"
#include "platform/Dialogs.h"
#include "platform/LineEnd.h"
#include "platform/MainThread.h"
#include "platform/Termination.h"
#include "platform/UnexpectedError.h"
#include "platform/WholeFile.h"
#include "updater/CheckFilesWorker.h"
#include "updater/HTTPDownloader.h"
#include "updater/MoveFilesWorker.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

const QString kCheckUpdatesTask = QStringLiteral("checkUpdates");

QLabel *createLabel(QWidget *parent, const QString &name, const QString &text, const QRect &geometry,
                    const QFont &font)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

QProgressBar *createBar(QWidget *parent, const QString &name, const QRect &geometry)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setGeometry(geometry);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

UpdaterWindow::UpdaterWindow()
{
    Layout();
    CreateControls();
    // Whatever ends the run (the stop button, Quit, the last window closed,
    // a message that ends the program) lets the work in progress stop whole.
    m_safeStop = Termination::addSafeStop([this] { stopWork(); });
}

UpdaterWindow::~UpdaterWindow()
{
    Termination::removeSafeStop(m_safeStop);
    // Reached only where the program goes on after the window (tests): a
    // thread object must not go while its thread runs.
    stopWork();
    for (QThread *worker : {static_cast<QThread *>(m_checkWorker), static_cast<QThread *>(m_moveWorker)})
        worker->wait();
}

void UpdaterWindow::Layout()
{
    setWindowTitle(LocalizedStrings::kUpdate());
    resize(600, 150);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    setWindowFlag(Qt::WindowFullscreenButtonHint, false);
}

void UpdaterWindow::CreateControls()
{
    const QFont systemFont = QApplication::font();
    const QFont smallFont = LauncherWindow::smallSystemFont();
    QFont italicSmallFont = smallFont;
    italicSmallFont.setItalic(true);

    auto *anchors = new Anchors(this);
    const int leftTopRight = Anchors::Left | Anchors::Top | Anchors::Right;
    anchors->anchor(createLabel(this, QStringLiteral("lblStatus"), QStringLiteral("Status:"), {20, 10, 560, 20},
                                systemFont),
                    leftTopRight);
    anchors->anchor(createLabel(this, QStringLiteral("lblProgress"), QStringLiteral("Total progress"),
                                {20, 35, 560, 16}, smallFont),
                    leftTopRight);
    anchors->anchor(createBar(this, QStringLiteral("m_progressBar"), {20, 55, 560, 10}), leftTopRight);
    anchors->anchor(createBar(this, QStringLiteral("m_partProgressBar"), {20, 70, 560, 10}), leftTopRight);
    anchors->anchor(createLabel(this, QStringLiteral("lblPartProgress"), QStringLiteral("Partial progress"),
                                {20, 85, 560, 16}, smallFont),
                    leftTopRight);

    auto *stop = new QPushButton(LocalizedStrings::kButtonStop(), this);
    stop->setObjectName(QStringLiteral("bttStop"));
    stop->setGeometry(500, 110, 80, 20);
    stop->setFont(systemFont);
    stop->setAutoDefault(false);
    setCancelButton(stop);
    connect(stop, &QPushButton::clicked, this, ErrorGuard::slot([this] { bttStop_Action(); }));
    anchors->anchor(stop, Anchors::Right | Anchors::Bottom);

    m_checkWorker = new CheckFilesWorker(this);
    m_moveWorker = new MoveFilesWorker(this);
    m_downloader = new HTTPDownloader(this);
    connect(m_downloader, &HTTPDownloader::ReceiveProgress, this,
            ErrorGuard::slot([this](qint64 received, qint64 total) { MyDownloader_ReceiveProgress(received, total); }));
    connect(m_downloader, &HTTPDownloader::DownloadComplete, this,
            ErrorGuard::slot([this](const QString &address, int status, const HttpHeaders &headers,
                                    const QFileInfo &file, bool intact) {
                MyDownloader_DownloadComplete(address, status, headers, file, intact);
            }));
    connect(m_downloader, &HTTPDownloader::Error, this,
            ErrorGuard::slot([this](int code) { MyDownloader_Error(code); }));
    connect(m_downloader, &HTTPDownloader::SaveFailed, this,
            ErrorGuard::slot([this](const QFileInfo &file) { MyDownloader_SaveFailed(file); }));

    QLabel *extra = createLabel(this, QStringLiteral("lblExtra"), QString(), {20, 105, 400, 30}, italicSmallFont);
    extra->setWordWrap(true);
    anchors->anchor(extra, Anchors::Left | Anchors::Top);
}

QLabel *UpdaterWindow::lblStatus() const
{
    return findChild<QLabel *>(QStringLiteral("lblStatus"));
}

QLabel *UpdaterWindow::lblProgress() const
{
    return findChild<QLabel *>(QStringLiteral("lblProgress"));
}

QProgressBar *UpdaterWindow::m_progressBar() const
{
    return findChild<QProgressBar *>(QStringLiteral("m_progressBar"));
}

QProgressBar *UpdaterWindow::m_partProgressBar() const
{
    return findChild<QProgressBar *>(QStringLiteral("m_partProgressBar"));
}

QLabel *UpdaterWindow::lblPartProgress() const
{
    return findChild<QLabel *>(QStringLiteral("lblPartProgress"));
}

QPushButton *UpdaterWindow::bttStop() const
{
    return findChild<QPushButton *>(QStringLiteral("bttStop"));
}

QLabel *UpdaterWindow::lblExtra() const
{
    return findChild<QLabel *>(QStringLiteral("lblExtra"));
}

void UpdaterWindow::Event_Open()
{
    centreOnMainScreen();
    setWindowTitle(App::versionTitle());
    App::instance().setAutoQuit(true);
    Bootstrap();
    Dispatch();
}

void UpdaterWindow::Bootstrap()
{
    const QString path = AppUtils::getUpdatesPath().filePath();
    App &app = App::instance();
    app.workPath = QFileInfo(path);
    app.fileRemoteList = QFileInfo(path + QLatin1Char('/') + FileList::kRemoteListName);
    app.fileLocalList = QFileInfo(path + QLatin1Char('/') + FileList::kLocalListName);
    app.fileLocalBuild = QFileInfo(path + QLatin1Char('/') + FileList::kLocalBuildName);
}

void UpdaterWindow::Dispatch()
{
    App &app = App::instance();
    hide();
    AppUtils::BuildBadge();
    setWindowTitle(sameText(app.updateMode, QStringLiteral("update")) ? LocalizedStrings::kUpdate()
                                                                      : LocalizedStrings::kInstall());
    m_partProgressBar()->hide();
    lblPartProgress()->hide();

    const QString localBuild = AppUtils::getBuildFromLocalFile();
    const bool online = ShellUtils::ping();
    if (!QFileInfo::exists(app.fileRemoteList->filePath()) && !online) {
        close();
        MainThread::endWithMessage(QStringLiteral("Connessione mancante.") + kLineEnd
                                   + QStringLiteral("Impossibile proccedere"));
    }
    if (online)
        FetchRemoteFilesList(localBuild);

    remoteBuild = AppUtils::getBuildFromRemoteFile();
    // A list without a build never counts as installed, also when no build
    // is installed either.
    if (!remoteBuild.isEmpty() && sameText(remoteBuild, localBuild)) {
        close();
        app.LaunchMainProgram();
    }
    if (online) {
        CheckFiles();
        return;
    }
    close();
    app.LaunchMainProgram();
}

void UpdaterWindow::FetchRemoteFilesList(const QString &localBuild)
{
    const QString version = MiscUtils::getOSXVersion();
    const QString serial = MiscUtils::getOSXSerial();
    const QString build = localBuild.isEmpty() ? QStringLiteral("1") : localBuild;
    // Nothing is trimmed: the serial keeps its line end, and the whole string
    // travels encoded as one value.
    const QString params = QStringLiteral("build=") + build + QStringLiteral("&os=osx&osver=") + version
                           + QStringLiteral("&serial=") + serial;
    // Backslash sequences written out, not tabs and line feeds.
    DebugLog::write(QStringLiteral("\\trequest params:\\n\\trequestTask:") + kCheckUpdatesTask
                    + QStringLiteral("\\n\\trequestParams:") + params);
    const QByteArray answer = NetTools().getUserServerAnswer(kCheckUpdatesTask, params);

    // Kept byte for byte, whatever it is: the check reads what it can of it.
    const QString path = App::instance().fileRemoteList->filePath();
    if (!WholeFile::replace(path, answer))
        MainThread::endWithMessage(saveErrorText(path));
}

void UpdaterWindow::CheckFiles()
{
    AppUtils::CloseSplash();
    if (!sameText(App::instance().updateMode, QStringLiteral("install"))) {
        // Asked while the window is still hidden; it counts as open, so the
        // run does not end for want of a window meanwhile.
        const Dialogs::Choice answer = Dialogs::ask({LocalizedStrings::kUpdaterNewUpdateTitle(),
                                                     LocalizedStrings::kUpdaterNewUpdateQuestion(),
                                                     QStringLiteral("Si"), QStringLiteral("No")});
        if (answer == Dialogs::Choice::Cancel) {
            close();
            App::instance().LaunchMainProgram();
        }
    }
    show();
    lblStatus()->setText(LocalizedStrings::kCheckingFiles());
    mTimer = newPollTimer(&UpdaterWindow::WatchCheckFiles);

    const App &app = App::instance();
    m_checkWorker->setInputs({app.fileRemoteList->filePath(), app.fileLocalList->filePath(),
                              app.workPath->filePath(), AppUtils::getAppPath(),
                              app.configuration().text(QStringLiteral("env"), QStringLiteral("target"))});
    m_checkWorker->start();
}

void UpdaterWindow::CommitUpdate(bool commit)
{
    App &app = App::instance();
    if (commit) {
        remoteBuild = AppUtils::getBuildFromRemoteFile();
        const QString path = app.workPath->filePath();
        const QString remote = path + QLatin1Char('/') + FileList::kRemoteListName;
        const QString local = path + QLatin1Char('/') + FileList::kLocalListName;
        if (!QFileInfo::exists(remote))
            MainThread::endWithMessage(QStringLiteral("Lista remota non esiste. Errore durante commit"));
        // The list first, the build last: the build is the mark that the
        // update is complete. Without it the next run checks again; with it
        // and a stale list the next runs would never check again.
        if (!WholeFile::copy(remote, local))
            MainThread::endWithMessage(saveErrorText(local));
        // Replaced whole: a failed write leaves the earlier build, so the next
        // run finds the builds different and checks again.
        if (!WholeFile::replace(app.fileLocalBuild->filePath(), remoteBuild.toUtf8()))
            Dialogs::message(saveErrorText(app.fileLocalBuild->filePath()));
    }
    close();
    app.LaunchMainProgram();
}

QString UpdaterWindow::saveErrorText(const QString &path)
{
    return LocalizedStrings::fill(LocalizedStrings::kErrorSaveFile(), QStringLiteral("{name}"),
                                  QDir::fromNativeSeparators(path));
}

void UpdaterWindow::bttStop_Action()
{
    close();
    Termination::endProgram(0);
}

void UpdaterWindow::stopWork()
{
    m_downloader->abortDownload();
    if (!m_moveWorker->isRunning())
        return;
    if (!MainThread::isCurrent()) {
        m_moveWorker->stopAfterCurrentOperation();
        return;
    }
    // The step in progress finishes while the windows keep painting. One
    // still going after this long is stuck (a hung disk): the end goes on,
    // and the thread that waits for it goes with the program.
    constexpr std::chrono::seconds kStopWaitLimit{60};
    QThread *stopping = QThread::create([worker = m_moveWorker] { worker->stopAfterCurrentOperation(); });
    stopping->start();
    if (MainThread::waitUntil([stopping] { return stopping->isFinished(); }, QDeadlineTimer(kStopWaitLimit)))
        delete stopping;
}

QTimer *UpdaterWindow::newPollTimer(void (UpdaterWindow::*poll)(QTimer *))
{
    auto *timer = new QTimer(this);
    timer->setInterval(kPollIntervalMs);
    connect(timer, &QTimer::timeout, this, ErrorGuard::slot([this, timer, poll] { (this->*poll)(timer); }));
    timer->start();
    return timer;
}

double UpdaterWindow::monotonicSeconds()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    // Never 0, which means "not started".
    return 1.0 + double(clock.nsecsElapsed()) / 1e9;
}
