#pragma once

#include "platform/run/CommandRunner.h"
#include "platform/net/HttpMessage.h"
#include "platform/ui/LauncherWindow.h"

#include <QFileInfo>

#include <memory>
#include <optional>

class HttpFileDownload;
class QLabel;
class QProgressBar;
class QPushButton;
class Spinner;

// Installs the Java runtime without further input: downloads the installer
// image into the updates folder, mounts it, runs its package with
// administrator rights, unmounts it, deletes it and closes. Whoever showed it
// learns the outcome from `flags` once it has closed.
class JavaInstallWindow : public LauncherWindow {
    Q_OBJECT
public:
    struct Flags {
        bool isInstalled = false; // set only by a successful installer run
        bool cancel = false;      // set only by the cancel button
    };

    static constexpr const char *kImageName = "jdk-8u161-macosx-x64.dmg";
    static constexpr const char *kVolumeName = "JDK 8 Update 161";
    static constexpr int kInstallDelayMs = 100;

    JavaInstallWindow();
    ~JavaInstallWindow() override;

    // Shared, so that the flags can be read after the window has gone.
    const std::shared_ptr<Flags> flags = std::make_shared<Flags>();
    std::optional<QFileInfo> dmgFile;

    QLabel *lblStatus() const;
    QProgressBar *ProgressBar1() const;
    HttpFileDownload *Downloader() const;
    CommandRunner *Shell1() const;
    QPushButton *PushButton1() const;
    QLabel *Canvas1() const;
    Spinner *cInstallProgress() const;

    void Downloader_DownloadComplete(const QString &address, int status, const HttpHeaders &headers,
                                     const QFileInfo &file);
    void Downloader_ReceiveProgress(qint64 received, qint64 total);
    void Downloader_Error();
    void Shell1_Completed(const CommandResult &result);
    void PushButton1_Action();
    void Event_Open() override;
    void Process();
    void InstallerDownloaded();
    void Install();
    void InstallDone(const CommandResult &result);

    // The image and the command lines at the system boundary.
    static QString imageFilePath(const QFileInfo &updatesFolder);
    static QString unmountCommand();
    static QString installCommand();
    static CommandResult mount(const QString &imagePath);
    // The bar's value for a progress event; none when the total is unknown.
    static std::optional<int> progressValue(qint64 received, qint64 total);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Layout();
    void CreateControls();
    // A transfer that did not bring a whole image: nothing is mounted and the
    // window closes with neither flag set.
    void failedAttempt();

    // Made once by CreateControls and owned by the window as their parent;
    // progress events reach them without a lookup by name.
    struct Controls {
        QLabel *lblStatus = nullptr;
        QProgressBar *ProgressBar1 = nullptr;
        HttpFileDownload *Downloader = nullptr;
        CommandRunner *Shell1 = nullptr;
        QPushButton *PushButton1 = nullptr;
        QLabel *Canvas1 = nullptr;
        Spinner *cInstallProgress = nullptr;
    };
    Controls m_controls;
    QString m_imagePath;
    bool m_closed = false;
};
