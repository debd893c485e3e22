#include "updater/MoveFilesWorker.h"

void MoveFilesWorker::setFolders(const QString &updatesPath, const QString &installPath)
{
    m_updatesPath = updatesPath;
    m_installPath = installPath;
}

void MoveFilesWorker::Event_Run()
{
}

QString MoveFilesWorker::statusText() const
{
    QMutexLocker lock(&m_textLock);
    return m_statusText;
}

QString MoveFilesWorker::progresText() const
{
    QMutexLocker lock(&m_textLock);
    return m_progresText;
}
