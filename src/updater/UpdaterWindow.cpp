// The update window: its controls, the run decision, the checkUpdates
// request, the update question, the commit and the stop button.
#include "updater/UpdaterWindow.h"

#include "core/App.h"
#include "core/AppUtils.h"
#include "core/LocalizedStrings.h"
#include "core/MiscUtils.h"
#include "core/NetTools.h"
#include "core/ShellUtils.h"
#include "core/UpdatesFolder.h"
#include "platform/ui/Anchors.h"
#include "platform/run/DebugLog.h"
#include "platform/run/Dialogs.h"
#include "platform/run/LineEnd.h"
#include "platform/run/MainThread.h"
#include "platform/run/Termination.h"
#include "platform/run/UnexpectedError.h"
#include "platform/fs/WholeFile.h"
#include "platform/run/WorkerWatch.h"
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
    // thread object must not go while its thread runs. A run that ends while
    // a stop waits has its end recorded already and must not leave a
    // destructor; the stop is asked again, and with the end behind it, it
    // waits to the end.
    const auto stopWhole = [](const std::function<void()> &stop) {
        try {
            stop();
        } catch (const Termination::ProgramEnded &) {
            stop();
        }
    };
    stopWhole([this] { stopWork(); });
    stopWhole([this] { m_checkWorker->stop(); });
    stopWhole([this] { m_moveWorker->stop(); });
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
    m_controls.lblStatus = createLabel(this, QStringLiteral("lblStatus"), QStringLiteral("Status:"),
                                       {20, 10, 560, 20}, systemFont);
    anchors->anchor(m_controls.lblStatus, leftTopRight);
    m_controls.lblProgress = createLabel(this, QStringLiteral("lblProgress"), QStringLiteral("Total progress"),
                                         {20, 35, 560, 16}, smallFont);
    anchors->anchor(m_controls.lblProgress, leftTopRight);
    m_controls.m_progressBar = createBar(this, QStringLiteral("m_progressBar"), {20, 55, 560, 10});
    anchors->anchor(m_controls.m_progressBar, leftTopRight);
    m_controls.m_partProgressBar = createBar(this, QStringLiteral("m_partProgressBar"), {20, 70, 560, 10});
    anchors->anchor(m_controls.m_partProgressBar, leftTopRight);
    m_controls.lblPartProgress = createLabel(this, QStringLiteral("lblPartProgress"),
                                             QStringLiteral("Partial progress"), {20, 85, 560, 16}, smallFont);
    anchors->anchor(m_controls.lblPartProgress, leftTopRight);

    auto *stop = new QPushButton(LocalizedStrings::kButtonStop(), this);
    stop->setObjectName(QStringLiteral("bttStop"));
    stop->setGeometry(500, 110, 80, 20);
    stop->setFont(systemFont);
    stop->setAutoDefault(false);
    setCancelButton(stop);
    connect(stop, &QPushButton::clicked, this, ErrorGuard::slot([this] { bttStop_Action(); }));
    anchors->anchor(stop, Anchors::Right | Anchors::Bottom);
    m_controls.bttStop = stop;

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
    m_controls.lblExtra = extra;
}

QLabel *UpdaterWindow::lblStatus() const
{
    return m_controls.lblStatus;
}

QLabel *UpdaterWindow::lblProgress() const
{
    return m_controls.lblProgress;
}

QProgressBar *UpdaterWindow::m_progressBar() const
{
    return m_controls.m_progressBar;
}

QProgressBar *UpdaterWindow::m_partProgressBar() const
{
    return m_controls.m_partProgressBar;
}

QLabel *UpdaterWindow::lblPartProgress() const
{
    return m_controls.lblPartProgress;
}

QPushButton *UpdaterWindow::bttStop() const
{
    return m_controls.bttStop;
}

QLabel *UpdaterWindow::lblExtra() const
{
    return m_controls.lblExtra;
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
    App::instance().paths().setWorkPath(path);
}

void UpdaterWindow::Dispatch()
{
    m_phase = Phase::Deciding;
    App &app = App::instance();
    hide();
    AppUtils::BuildBadge();
    setWindowTitle(app.updateMode() == App::UpdateMode::Update ? LocalizedStrings::kUpdate()
                                                             : LocalizedStrings::kInstall());
    m_partProgressBar()->hide();
    lblPartProgress()->hide();

    const QString localBuild = AppUtils::getBuildFromLocalFile();
    const bool online = ShellUtils::ping();
    if (!QFileInfo::exists(app.paths().fileRemoteList().filePath()) && !online) {
        close();
        MainThread::endWithMessage(LocalizedStrings::missingConnection(1));
    }
    if (online)
        FetchRemoteFilesList(localBuild);

    m_remoteBuild = AppUtils::getBuildFromRemoteFile();
    // A list without a build never counts as installed, also when no build
    // is installed either.
    if (!m_remoteBuild.isEmpty() && sameText(m_remoteBuild, localBuild)) {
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
    const QString path = App::instance().paths().fileRemoteList().filePath();
    if (!WholeFile::replace(path, answer))
        MainThread::endWithMessage(saveErrorText(path));
}

void UpdaterWindow::CheckFiles()
{
    AppUtils::CloseSplash();
    if (App::instance().updateMode() == App::UpdateMode::Update) {
        m_phase = Phase::Asking;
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
    m_phase = Phase::Checking;
    show();
    lblStatus()->setText(LocalizedStrings::kCheckingFiles());
    // Once the check has ended, the downloads go on with its final list.
    m_timer = new WorkerWatch(*m_checkWorker, std::chrono::milliseconds(kPollIntervalMs),
                              {[this] { WatchCheckFiles(); },
                               [this] {
                                   setDownloads(m_checkWorker->takeDownloadList(), checkedDownloadSize());
                                   CheckFilesDone();
                               }},
                              this);

    const App &app = App::instance();
    m_checkWorker->setInputs({app.paths().fileRemoteList().filePath(), app.paths().fileLocalList().filePath(),
                              app.paths().workPath().filePath(), AppUtils::getAppPath(),
                              app.configuration().text(QStringLiteral("env"), QStringLiteral("target"))});
    m_checkWorker->start();
}

void UpdaterWindow::CommitUpdate(bool commit)
{
    m_phase = Phase::Committing;
    App &app = App::instance();
    if (commit) {
        m_remoteBuild = AppUtils::getBuildFromRemoteFile();
        const QString path = app.paths().workPath().filePath();
        const QString remote = path + QLatin1Char('/') + UpdatesFolder::kRemoteListName;
        const QString local = path + QLatin1Char('/') + UpdatesFolder::kLocalListName;
        if (!QFileInfo::exists(remote))
            MainThread::endWithMessage(QStringLiteral("Lista remota non esiste. Errore durante commit"));
        // The list first, the build last: the build is the mark that the
        // update is complete. Without it the next run checks again; with it
        // and a stale list the next runs would never check again.
        QString error;
        if (!WholeFile::copy(remote, local, &error))
            throw UnexpectedError(QStringLiteral("Cannot replace %1: %2").arg(local, error));
        // Replaced whole: a failed write leaves the earlier build, so the next
        // run finds the builds different and checks again.
        const QString build = app.paths().fileLocalBuild().filePath();
        if (!WholeFile::replace(build, m_remoteBuild.toUtf8(), &error)) {
            DebugLog::write(QStringLiteral("Cannot write %1: %2").arg(build, error));
            Dialogs::message(QStringLiteral("Errore durante commit"));
        }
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
    if (m_moveWorker->isRunning())
        m_moveWorker->stop();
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
