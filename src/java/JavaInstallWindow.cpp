/*
 * Runs the unattended Java install as a chain of steps: Event_Open starts Process, which clears an
 * earlier mount and starts the image download; the download's completion leads through
 * InstallerDownloaded and a short timer to Install, which mounts the image and starts the
 * installer asynchronously on Shell1; Shell1's finish leads to InstallDone, which unmounts,
 * deletes the image, sets the flags and closes. m_closed, set by closeEvent, stops every later
 * step once the window has closed. A failed download or installer run closes the window with
 * isInstalled unset.
 */
#include "java/JavaInstallWindow.h"

#include "core/App.h"
#include "core/AppUtils.h"
#include "core/LocalizedStrings.h"
#include "core/Pictures.h"
#include "platform/ui/Anchors.h"
#include "platform/net/HttpFileDownload.h"
#include "platform/ui/Spinner.h"
#include "platform/run/UnexpectedError.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

// Built once from kVolumeName and shared by both command lines, so they always name the same
// volume.
const QString kVolume = QString::fromLatin1(JavaInstallWindow::kVolumeName);
// Mounting checks the whole image first; a few hundred megabytes take a while.
constexpr std::chrono::minutes kImageToolTimeLimit{3};

void removeImage(const QString &path)
{
    // A missing image is no error: removal is attempted only when the file exists.
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

} // namespace

JavaInstallWindow::JavaInstallWindow()
{
    Layout();
    CreateControls();
}

JavaInstallWindow::~JavaInstallWindow()
{
    // A running installer is left to finish: stopping it half-way could leave
    // a half-installed runtime behind. Its runner outlives the window.
    CommandRunner *shell = Shell1();
    // Disconnecting keeps finished from reaching this window's slots; without a parent the runner
    // is not deleted with the window, and deleteLater frees it once the installer ends.
    if (shell && shell->isRunning()) {
        shell->disconnect(this);
        shell->setParent(nullptr);
        connect(shell, &CommandRunner::finished, shell, &QObject::deleteLater);
    }
}

void JavaInstallWindow::Layout()
{
    setWindowTitle(QStringLiteral("Installazione Java"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(600, 146);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
}

void JavaInstallWindow::CreateControls()
{
    auto *status = new QLabel(QStringLiteral("Status"), this);
    status->setObjectName(QStringLiteral("lblStatus"));
    // Stored in m_controls so that the accessors return it without a lookup by name.
    m_controls.lblStatus = status;
    status->setGeometry(80, 20, 500, 43);
    status->setFont(smallSystemFont());
    status->setWordWrap(false);
    status->setStyleSheet(QStringLiteral("background: transparent;"));

    auto *bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("ProgressBar1"));
    m_controls.ProgressBar1 = bar;
    bar->setGeometry(20, 75, 560, 20);
    bar->setRange(0, 100);
    bar->setValue(0);
    // Hidden until Process starts the download.
    bar->hide();

    auto *downloader = new HttpFileDownload(this);
    downloader->setObjectName(QStringLiteral("Downloader"));
    m_controls.Downloader = downloader;
    connect(downloader, &HttpFileDownload::receiveProgress, this,
            ErrorGuard::slot([this](qint64 received, qint64 total) { Downloader_ReceiveProgress(received, total); }));
    connect(downloader, &HttpFileDownload::downloadComplete, this,
            ErrorGuard::slot([this](const QString &address, int code, const HttpHeaders &headers, const QFileInfo &file) {
                Downloader_DownloadComplete(address, code, headers, file);
            }));
    // The error code is ignored: every transfer error takes the same failure path.
    connect(downloader, &HttpFileDownload::error, this, ErrorGuard::slot([this](int) { Downloader_Error(); }));
    // An image that cannot be written is a failed download like any other.
    connect(downloader, &HttpFileDownload::saveFailed, this,
            ErrorGuard::slot([this](const QString &) { Downloader_Error(); }));

    auto *shell = new CommandRunner(this);
    shell->setObjectName(QStringLiteral("Shell1"));
    m_controls.Shell1 = shell;
    connect(shell, &CommandRunner::finished, this,
            ErrorGuard::slot([this](const CommandResult &result) { Shell1_Completed(result); }));

    auto *cancel = new QPushButton(LocalizedStrings::kButtonCancel(), this);
    cancel->setObjectName(QStringLiteral("PushButton1"));
    m_controls.PushButton1 = cancel;
    cancel->setGeometry(500, 106, 80, 20);
    cancel->setAutoDefault(false);
    setCancelButton(cancel);
    connect(cancel, &QPushButton::clicked, this, ErrorGuard::slot([this] { PushButton1_Action(); }));

    auto *canvas = new QLabel(this);
    canvas->setObjectName(QStringLiteral("Canvas1"));
    m_controls.Canvas1 = canvas;
    canvas->setGeometry(20, 20, 48, 48);
    canvas->setPixmap(Pictures::java_logo());

    auto *spinner = new Spinner(this);
    spinner->setObjectName(QStringLiteral("cInstallProgress"));
    m_controls.cInstallProgress = spinner;
    spinner->setGeometry(20, 101, 25, 25);
    // Hidden until Install shows it next to the status text.
    spinner->hide();

    // Controls held by the left and top edges keep their place by themselves;
    // the spinner is moved when it is shown, which an anchor would undo.
    auto *anchors = new Anchors(this);
    anchors->anchor(status, Anchors::Left | Anchors::Top | Anchors::Right);
    anchors->anchor(bar, Anchors::Left | Anchors::Top | Anchors::Right);
    anchors->anchor(cancel, Anchors::Right | Anchors::Bottom);
}

QLabel *JavaInstallWindow::lblStatus() const
{
    return m_controls.lblStatus;
}

QProgressBar *JavaInstallWindow::ProgressBar1() const
{
    return m_controls.ProgressBar1;
}

HttpFileDownload *JavaInstallWindow::Downloader() const
{
    return m_controls.Downloader;
}

CommandRunner *JavaInstallWindow::Shell1() const
{
    return m_controls.Shell1;
}

QPushButton *JavaInstallWindow::PushButton1() const
{
    return m_controls.PushButton1;
}

QLabel *JavaInstallWindow::Canvas1() const
{
    return m_controls.Canvas1;
}

Spinner *JavaInstallWindow::cInstallProgress() const
{
    return m_controls.cInstallProgress;
}

QString JavaInstallWindow::imageFilePath(const QFileInfo &updatesFolder)
{
    // Only the folder part goes through native separators; the file name is joined with "/", which
    // is the native separator on macOS, where the image tools run.
    return QDir::toNativeSeparators(updatesFolder.filePath()) + QLatin1Char('/') + QLatin1String(kImageName);
}

QString JavaInstallWindow::unmountCommand()
{
    QString volume = kVolume;
    return QStringLiteral("hdiutil detach /Volumes/") + volume.replace(QLatin1Char(' '), QStringLiteral("\\ "))
           + QLatin1Char('/');
}

QString JavaInstallWindow::installCommand()
{
    // Three layers of quoting: single quotes hand the script to osascript, the script's double
    // quotes hold the shell command, and the escaped inner quotes keep the package path, which
    // contains spaces, one argument. The package lies at "/Volumes/<volume>/<volume>.pkg".
    return QStringLiteral("osascript -e 'do shell script \"sudo installer -verbose -package \\\"/Volumes/") + kVolume
           + QLatin1Char('/') + kVolume + QStringLiteral(".pkg\\\" -target /\" with administrator privileges'");
}

CommandResult JavaInstallWindow::mount(const QString &imagePath)
{
    // The path is one argument of its own: no character in the install
    // folder's name can split it or run anything else.
    return CommandRunner::run(QStringLiteral("hdiutil"), {QStringLiteral("attach"), imagePath}, kImageToolTimeLimit);
}

std::optional<int> JavaInstallWindow::progressValue(qint64 received, qint64 total)
{
    // An unknown total, zero or negative, gives no value, and the bar keeps its last one.
    if (total <= 0)
        return std::nullopt;
    const double percent = double(received) / double(total) * 100.0;
    // Truncated, not rounded: 25 of 200 bytes is 12.5 and shows 12.
    return int(float(percent));
}

void JavaInstallWindow::closeEvent(QCloseEvent *event)
{
    // Nothing that still arrives may start a later step once the window has closed.
    m_closed = true;
    // Stops the transfer; anything the downloader still reports finds m_closed set and is ignored.
    Downloader()->abort();
    LauncherWindow::closeEvent(event);
}

void JavaInstallWindow::Event_Open()
{
    // A window closed before it opened starts nothing.
    if (m_closed)
        return;
    App::instance().setAutoQuit(true);
    ProgressBar1()->hide();
    cInstallProgress()->hide();
    Process();
}

void JavaInstallWindow::Process()
{
    // Recomputed on each run, so the path follows the current updates folder.
    m_imagePath = imageFilePath(AppUtils::getUpdatesPath());
    // A volume left mounted by an earlier attempt goes first.
    CommandRunner::runShell(unmountCommand(), kImageToolTimeLimit);
    // Closed by the user while the tool ran: nothing further starts.
    if (m_closed)
        return;
    // The installer's address comes from the "java_installer" entry of the "net" section of the
    // configuration.
    const QString address =
        App::instance().configuration().text(QStringLiteral("net"), QStringLiteral("java_installer"));
    // An image left by an earlier attempt is deleted so the download starts from nothing.
    removeImage(m_imagePath);
    lblStatus()->setText(LocalizedStrings::fill(LocalizedStrings::kJavaProcess(), QStringLiteral("{name}"),
                                                QLatin1String(kImageName)));
    ProgressBar1()->show();
    Downloader()->get(address, QFileInfo(m_imagePath));
}

void JavaInstallWindow::Downloader_ReceiveProgress(qint64 received, qint64 total)
{
    // After cancel or close the bar is no longer touched.
    if (flags->cancel || m_closed)
        return;
    if (const auto value = progressValue(received, total))
        ProgressBar1()->setValue(*value);
}

void JavaInstallWindow::Downloader_DownloadComplete(const QString &, int status, const HttpHeaders &,
                                                    const QFileInfo &file)
{
    if (m_closed)
        return;
    // An error page is no image: it is never mounted or handed to the installer.
    if (status != 200) {
        failedAttempt();
        return;
    }
    // Set only here, on a 200 answer, so Install and InstallDone always find a file.
    dmgFile = file;
    InstallerDownloaded();
}

void JavaInstallWindow::Downloader_Error()
{
    if (m_closed)
        return;
    failedAttempt();
}

void JavaInstallWindow::failedAttempt()
{
    // The image is deleted before the window closes, so a failed transfer leaves nothing in the
    // updates folder.
    removeImage(m_imagePath);
    lblStatus()->setText(LocalizedStrings::kJavaInstallError());
    // Closing sets m_closed through closeEvent; both flags stay false, which CheckJava treats as a
    // failed install.
    close();
}

void JavaInstallWindow::InstallerDownloaded()
{
    lblStatus()->setText(LocalizedStrings::kJavaInstalling());
    ProgressBar1()->hide();
    // The timer gives the event loop a turn, so the new status appears before the blocking mount
    // starts.
    QTimer::singleShot(kInstallDelayMs, this, ErrorGuard::slot([this] { Install(); }));
}

void JavaInstallWindow::Install()
{
    if (m_closed)
        return;
    cInstallProgress()->show();
    cInstallProgress()->move(80, 75);
    lblStatus()->setText(LocalizedStrings::kMountDisk());
    // Synchronous, for up to three minutes; its result is not checked, and the outcome is judged
    // only from the installer's result in InstallDone.
    mount(QDir::toNativeSeparators(dmgFile->filePath()));
    // The window may have been closed while the mount ran.
    if (m_closed)
        return;
    lblStatus()->setText(LocalizedStrings::kJavaInstall());
    // Asynchronous: the window stays responsive while the installer asks for administrator rights
    // and runs.
    Shell1()->startShell(installCommand());
}

void JavaInstallWindow::Shell1_Completed(const CommandResult &result)
{
    if (m_closed)
        return;
    InstallDone(result);
}

void JavaInstallWindow::InstallDone(const CommandResult &result)
{
    // A command that ended badly has failed even when it printed no "error",
    // for instance a shell that could not find the tool.
    const bool failed = QString::fromUtf8(result.output).toLower().contains(QLatin1String("error"))
                        || !result.succeeded();
    cInstallProgress()->hide();
    lblStatus()->setText(LocalizedStrings::kCleaning());
    // The cleanup runs in both outcomes and before the flags are set.
    CommandRunner::runShell(unmountCommand(), kImageToolTimeLimit);
    removeImage(dmgFile->filePath());
    if (failed) {
        lblStatus()->setText(LocalizedStrings::kJavaInstallError());
    } else {
        lblStatus()->setText(LocalizedStrings::kJavaInstallDone());
        // The only place isInstalled becomes true.
        flags->isInstalled = true;
    }
    close();
}

void JavaInstallWindow::PushButton1_Action()
{
    // Set before close, so CheckJava sees the cancel when showModal returns.
    flags->cancel = true;
    close();
}
