#pragma once

#include <QString>

#include <sys/resource.h>

namespace TestSupport {

// While it lives, no file of this process may grow beyond `bytes`. Works
// anywhere, as any user; it reaches every thread of the process. The
// launcher ignores the signal the system sends past the limit, so that a
// write past it fails as it would on a full disk (EFBIG in place of ENOSPC);
// the limit leaves the signal as it finds it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
};

// A volume of `bytes` mounted over the folder `path` (which must exist) for
// the object's life: the real full disk, ENOSPC included. Needs the right to
// mount (root); isMounted() tells, and skipReason() says why not.
class SmallVolume {
public:
    SmallVolume(const QString &path, qint64 bytes);
    ~SmallVolume();
    SmallVolume(const SmallVolume &) = delete;
    SmallVolume &operator=(const SmallVolume &) = delete;

    bool isMounted() const { return m_mounted; }
    QString skipReason() const { return m_reason; }
    // Writes a file of zeros into the volume until it is full.
    bool fill() const;

private:
    QString m_path;
    bool m_mounted = false;
    QString m_reason;
};

} // namespace TestSupport

// Skips the current test, with the reason, when the volume could not be made.
#define KOLVI_REQUIRE_SMALL_VOLUME(volume)                                                         \
    do {                                                                                           \
        if (!(volume).isMounted())                                                                 \
            QSKIP(qPrintable(QStringLiteral("no small volume for a full disk: ") + (volume).skipReason())); \
    } while (false)
