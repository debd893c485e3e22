/*
 * Probes the installed Java version by running "java -version" and, when Java is missing or older
 * than kMinimumVersion, asks whether to install it. Declining ends the program; agreeing shows
 * JavaInstallWindow modally and reads its shared flags once it has closed. CheckJava returns only
 * when the version suffices or the install succeeded.
 */
#include "java/JavaChecker.h"

#include "core/AppUtils.h"
#include "core/LocalizedStrings.h"
#include "java/JavaInstallWindow.h"
#include "platform/run/CommandRunner.h"
#include "platform/run/Dialogs.h"
#include "platform/run/LineEnd.h"
#include "platform/run/MainThread.h"
#include "platform/run/Termination.h"

#include <QRegularExpression>

#include <limits>

namespace {

QString findingText(qint64 version)
{
    // The probe's -1 gives the not-found text; a version such as 7 gives the low-version text with
    // 8 and 7 filled in.
    if (version <= 0)
        return LocalizedStrings::kJavaCheckerNotFound();
    const QString text = LocalizedStrings::fill(LocalizedStrings::kJavaCheckerVersionLow(),
                                                QStringLiteral("{min_version}"),
                                                QString::number(JavaChecker::kMinimumVersion));
    return LocalizedStrings::fill(text, QStringLiteral("{installed_version}"), QString::number(version));
}

// A virtual machine that only prints its version is up in seconds, even cold.
constexpr std::chrono::seconds kProbeTimeLimit{15};

} // namespace

qint64 JavaChecker::JavaGetInstalledVersion()
{
    const CommandResult result =
        CommandRunner::run(QStringLiteral("java"), {QStringLiteral("-version")}, kProbeTimeLimit);
    // A run that failed, timed out or printed nothing counts as no Java.
    if (!result.succeeded() || result.output.isEmpty())
        return -1;
    static const QRegularExpression pattern(QStringLiteral("java version \"(\\d+)\\.(\\d+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(result.output));
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    // The pattern needs "java version" and a quoted pair of numbers; for "java version
    // "1.8.0_161"" the second number, 8, is the version.
    const qint64 version = match.captured(2).toLongLong(&ok);
    // Only digits match, so a number that does not fit is merely very large.
    return ok ? version : std::numeric_limits<qint64>::max();
}

void JavaChecker::CheckJava()
{
    const qint64 version = JavaGetInstalledVersion();
    if (version >= kMinimumVersion)
        return;
    AppUtils::CloseSplash();

    const Dialogs::Question question{
        LocalizedStrings::kJavaCheckerNotFound1(),
        findingText(version) + kLineEnd + kLineEnd + LocalizedStrings::kJavaCheckerAskDownload(),
        QStringLiteral("Si"), QStringLiteral("No")};
    // A Cancel answer ends the program with status 0, before any window is shown.
    if (Dialogs::ask(question) == Dialogs::Choice::Cancel)
        Termination::endProgram(0);

    auto *window = new JavaInstallWindow();
    // The shared flags are taken before showing, so they can still be read if the window is
    // deleted when it closes.
    const std::shared_ptr<const JavaInstallWindow::Flags> flags = window->flags;
    window->showModal();
    if (flags->cancel)
        Termination::endProgram(0);
    // Neither flag set means the download or the installer failed: the run ends with an error
    // message.
    if (!flags->isInstalled)
        MainThread::endWithMessage(LocalizedStrings::kJavaCheckerError());
}
