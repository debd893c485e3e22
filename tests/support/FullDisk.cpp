/*
 * Provides two ways to make writes fail as on a full disk: a process-wide file size limit set with
 * setrlimit and restored when the object goes, and a size-capped tmpfs mounted over a folder and
 * detached when the object goes.
 */
#include "support/FullDisk.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif
#include <unistd.h>

namespace TestSupport {

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    // Only the soft limit changes; the hard limit is kept, and the saved pair is what the
    // destructor puts back.
    getrlimit(RLIMIT_FSIZE, &m_saved);
    rlimit limit = m_saved;
    limit.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_saved);
}

SmallVolume::SmallVolume(const QString &path, qint64 bytes)
    : m_path(path)
{
#ifdef Q_OS_LINUX
    const QByteArray options = "size=" + QByteArray::number(bytes);
    // On failure m_reason carries errno's text for skipReason().
    if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0)
        m_mounted = true;
    else
        m_reason = QStringLiteral("mounting a tmpfs failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
#else
    Q_UNUSED(bytes);
    m_reason = QStringLiteral("tmpfs mounts are made on Linux only");
#endif
}

SmallVolume::~SmallVolume()
{
#ifdef Q_OS_LINUX
    // Detached: a file still open somewhere must not keep the mount alive
    // over the test's temporary folder.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
#endif
}

// Returns true once a write falls short, meaning the volume is full; false when the file cannot be
// opened or all 1 << 20 blocks of 4096 bytes, 4 GiB, fit.
bool SmallVolume::fill() const
{
    QFile filler(m_path + QStringLiteral("/filler"));
    // Unbuffered, so each write reaches the volume at once and the first short write shows.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, '\0');
    // Bounded: a volume never holds more blocks than this.
    for (int i = 0; i < 1 << 20; ++i) {
        if (filler.write(block) != block.size())
            return true;
    }
    return false;
}

} // namespace TestSupport
