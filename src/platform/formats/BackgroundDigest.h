#pragma once

#include "platform/formats/Md5.h"

#include <QByteArray>

#include <condition_variable>
#include <mutex>
#include <thread>

// An MD5 digest of a file while it is being written, computed from the bytes
// as they lie in the file, not as they were handed to it: a file that someone
// else cuts short or changes meanwhile is digested as it is. The writer tells
// how far the file is written; the digest reads that far back, by position,
// through a descriptor of its own of the very same file (never by its name,
// which someone may have given to another file meanwhile). The pages are
// still in the system's cache then: reading them back costs a copy, not a
// second pass over the disk.
//
// A large file is read and digested on a thread of its own (one for the
// object's life): digesting it then costs the writing thread no time beyond
// telling how far it wrote. A file of at most kInlineLimit bytes is read back
// in one go on the calling thread when the result is asked for: for a small
// file, waking the thread and waiting for its result would cost more than
// the digest. The thread is woken once kWakeBatch bytes wait, not for every
// write. It falls at most kMaxBehind bytes behind the writer: add() holds the
// caller while it would be further behind, so that what it reads back is
// still in the cache and the result never waits long. Memory is one buffer of
// kReadPiece bytes, whatever the file's size.
//
// Used from one thread only (the owner's); the digest thread is internal.
class BackgroundDigest {
public:
    static constexpr qint64 kMaxBehind = 8 * 1024 * 1024;
    static constexpr qint64 kInlineLimit = 256 * 1024;
    static constexpr qint64 kWakeBatch = 1024 * 1024;
    static constexpr qint64 kReadPiece = 1024 * 1024;
    // A writer held for the thread to catch up has woken it.
    static_assert(kReadPiece >= kInlineLimit && kWakeBatch < kMaxBehind);

    BackgroundDigest();
    // Drops the digest in progress and stops the thread.
    ~BackgroundDigest();
    BackgroundDigest(const BackgroundDigest &) = delete;
    BackgroundDigest &operator=(const BackgroundDigest &) = delete;

    // Starts a digest of the file open at `fd`, which must be open for
    // reading, from its first byte; a digest in progress is dropped. The
    // digest reads through a descriptor of its own: the caller may close
    // its one whenever it likes. False, with errno set, when that descriptor
    // cannot be had.
    bool start(int fd);
    // The file holds `bytes` more bytes, written after the ones before.
    void add(qint64 bytes);
    // Drops the digest in progress and lets go of its file.
    void reset();
    // 32 lower-case hexadecimal digits of the bytes written, read back from
    // the file once all of them have been read; empty when they could not
    // be read back whole (the file was cut short meanwhile, or reading
    // failed). Afterwards there is no digest in progress.
    QByteArray hexResult();

private:
    void run();
    // Reads `length` bytes from `offset` of `fd` into the buffer and digests
    // them; false when the file ends early or cannot be read.
    bool digestRange(int fd, qint64 offset, qint64 length);
    // The owner's side: lets go of the descriptor once the thread is done
    // with it.
    void closeFile();

    // The digest and the buffer are the owner's until the thread is given
    // the digest; from then on only the thread's, until the owner takes the
    // result or resets.
    Md5 m_md5;
    QByteArray m_buffer;
    // Owner's side only.
    int m_fd = -1;
    qint64 m_written = 0;
    bool m_threadHasDigest = false;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // The file the thread reads, -1 while it has no digest.
    int m_threadFd = -1;
    // How far the file is written, and how far the thread has digested it.
    qint64 m_available = 0;
    qint64 m_digested = 0;
    bool m_readFailed = false;
    // The thread is reading or digesting a piece, outside the lock.
    bool m_busy = false;
    bool m_resultWanted = false;
    bool m_stopping = false;
    QByteArray m_result;
    std::thread m_thread;
};
