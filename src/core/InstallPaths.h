#pragma once

#include <QFileInfo>
#include <QString>

#include <optional>

// The places in the install tree that the run works with, each known from a
// fixed moment on: the settings folder once the configuration has loaded; the
// updates folder and its three bookkeeping files, together, once the update
// window has made the folder ready. Asking for a place before it is known is
// an unexpected error that names it: nothing is read from or written to a
// place that was never set.
class InstallPaths {
public:
    void setInfoPath(const QString &settingsFolder);
    // The updates folder; the bookkeeping files are named after it.
    void setWorkPath(const QString &updatesFolder);

    const QFileInfo &infoPath() const;
    const QFileInfo &workPath() const;
    const QFileInfo &fileRemoteList() const;
    const QFileInfo &fileLocalList() const;
    const QFileInfo &fileLocalBuild() const;

private:
    struct Updates {
        QFileInfo workPath;
        QFileInfo fileRemoteList;
        QFileInfo fileLocalList;
        QFileInfo fileLocalBuild;
    };
    const Updates &updates(const char *name) const;

    std::optional<QFileInfo> m_infoPath;
    std::optional<Updates> m_updates;
};
