#include "platform/formats/ZipListing.h"

#include "platform/formats/Crc32.h"

#include <QByteArrayView>
#include <QFile>
#include <QtEndian>

#include <utility>

namespace ZipListing {

namespace {
constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint32 kEntrySignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;

constexpr qint64 kEndSize = 22;
constexpr qint64 kMaxCommentSize = 0xFFFF;
constexpr qint64 kZip64LocatorSize = 20;
constexpr qint64 kZip64EndSize = 56;
// The part of the Zip64 end record that its own size field leaves out.
constexpr quint64 kZip64EndLead = 12;
constexpr quint64 kLocalHeaderSize = 30;

constexpr quint16 kZip64Extra = 0x0001;
constexpr quint16 kUnicodePathExtra = 0x7075;
constexpr quint16 kUnicodePathVersion = 1;

// A 16- or 32-bit field holding this says its value is in a Zip64 record.
constexpr quint16 kWide16 = 0xFFFF;
constexpr quint32 kWide32 = 0xFFFFFFFF;

constexpr quint32 kFileTypeMask = 0170000;
constexpr quint32 kSymbolicLink = 0120000;

// Hosts in "version made by" for which unzip restores the Unix mode of the
// external attributes, and with it makes links: VMS, Unix, Atari ST, BeOS
// and AtheOS. Unix alone would let a link made "on Atari" go unnoticed.
bool restoresUnixMode(quint8 host)
{
    return host == 2 || host == 3 || host == 5 || host == 16 || host == 30;
}

// Little-endian fields in sequence. Reading past the end yields zeros and
// leaves the reader failed, so that a record is checked once, after all of
// its fields are taken.
class Fields {
public:
    explicit Fields(QByteArrayView bytes) : m_bytes(bytes) {}

    quint16 u16() { return next<quint16>(); }
    quint32 u32() { return next<quint32>(); }
    quint64 u64() { return next<quint64>(); }
    QByteArrayView bytes(qsizetype size)
    {
        if (!m_ok || size > remaining()) {
            m_ok = false;
            return {};
        }
        const QByteArrayView taken = m_bytes.sliced(m_at, size);
        m_at += size;
        return taken;
    }
    qsizetype remaining() const { return m_bytes.size() - m_at; }
    bool ok() const { return m_ok; }

private:
    template <typename T>
    T next()
    {
        const QByteArrayView field = bytes(sizeof(T));
        return m_ok ? qFromLittleEndian<T>(field.data()) : T(0);
    }

    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

// What the end records declare, Zip64 values already in place.
struct End {
    quint64 disk = 0;
    quint64 directoryDisk = 0;
    quint64 entriesOnDisk = 0;
    quint64 entries = 0;
    quint64 directorySize = 0;
    quint64 directoryOffset = 0;
    // Where the records start; the central directory must end right here.
    quint64 offset = 0;
};

bool agrees(quint64 narrow, quint64 wideMark, quint64 wide)
{
    return narrow == wideMark || narrow == wide;
}

// The name unzip unpacks in place of the central one, empty when it keeps
// the central one.
QByteArray unicodePath(QByteArrayView field, QByteArrayView centralName)
{
    constexpr qsizetype kLead = 5; // version, CRC of the central name
    if (field.size() < kLead || static_cast<quint8>(field.front()) != kUnicodePathVersion
        || qFromLittleEndian<quint32>(field.data() + 1) != Crc32::of(centralName))
        return {};
    return field.sliced(kLead).toByteArray();
}

class Reader {
public:
    explicit Reader(const QString &path) : m_file(path) {}

    std::optional<QList<ZipEntry>> entries();
    const QString &reason() const { return m_reason; }
    bool isUnreadable() const { return m_unreadable; }

private:
    std::nullopt_t refuse(const QString &reason)
    {
        m_reason = reason;
        return std::nullopt;
    }
    // The file failed, not its bytes.
    std::nullopt_t unreadable(const QString &reason)
    {
        m_unreadable = true;
        return refuse(reason);
    }
    std::optional<QByteArray> readAt(quint64 offset, qint64 size);
    std::optional<End> findEnd();
    std::optional<End> widenEnd(End end);
    std::optional<End> checkedEnd(const End &end);
    std::optional<ZipEntry> nextEntry(Fields &directory, qsizetype index, quint64 directoryOffset);
    bool checkLocalHeader(qsizetype index, quint64 offset, quint64 packedSize, quint64 directoryOffset);

    QFile m_file;
    QString m_reason;
    bool m_unreadable = false;
    // Where the first header in the file lies: a local header, or the
    // central directory of an archive without entries.
    quint64 m_firstHeader = 0;
};

std::optional<QByteArray> Reader::readAt(quint64 offset, qint64 size)
{
    if (!m_file.seek(static_cast<qint64>(offset)))
        return unreadable(m_file.errorString());
    QByteArray bytes = m_file.read(size);
    const QString shortRead = QStringLiteral("cannot read %1 bytes at %2: %3").arg(size).arg(offset);
    if (m_file.error() != QFileDevice::NoError)
        return unreadable(shortRead.arg(m_file.errorString()));
    // Past the end: the file holds less than its records say.
    if (bytes.size() != size)
        return refuse(shortRead.arg(QStringLiteral("the file ends before")));
    return bytes;
}

std::optional<End> Reader::findEnd()
{
    const qint64 fileSize = m_file.size();
    const qint64 tailSize = qMin(fileSize, kEndSize + kMaxCommentSize);
    const std::optional<QByteArray> tail = readAt(fileSize - tailSize, tailSize);
    if (!tail)
        return std::nullopt;
    // Backwards, as unzip looks: the last record in the file is the one.
    qint64 at = tailSize - kEndSize;
    while (at >= 0 && qFromLittleEndian<quint32>(tail->constData() + at) != kEndSignature)
        --at;
    if (at < 0)
        return refuse(QStringLiteral("no end of central directory record"));

    Fields fields(QByteArrayView(*tail).sliced(at + 4));
    End end;
    end.disk = fields.u16();
    end.directoryDisk = fields.u16();
    end.entriesOnDisk = fields.u16();
    end.entries = fields.u16();
    end.directorySize = fields.u32();
    end.directoryOffset = fields.u32();
    const quint16 commentSize = fields.u16();
    end.offset = static_cast<quint64>(fileSize - tailSize + at);
    if (end.offset + kEndSize + commentSize != static_cast<quint64>(fileSize))
        return refuse(QStringLiteral("the archive comment does not end with the file"));
    return widenEnd(end);
}

// The Zip64 records, when there are any, lie right before the end record;
// where both declare a value they must agree.
std::optional<End> Reader::widenEnd(End end)
{
    if (end.offset < kZip64LocatorSize)
        return end;
    const quint64 locatorOffset = end.offset - kZip64LocatorSize;
    const std::optional<QByteArray> locatorBytes = readAt(locatorOffset, kZip64LocatorSize);
    if (!locatorBytes)
        return std::nullopt;
    Fields locator(*locatorBytes);
    if (locator.u32() != kZip64LocatorSignature)
        return end;
    const quint32 recordDisk = locator.u32();
    const quint64 recordOffset = locator.u64();
    const quint32 disks = locator.u32();
    if (recordDisk != 0 || disks > 1)
        return refuse(QStringLiteral("the archive spans several disks"));
    if (recordOffset > locatorOffset || locatorOffset - recordOffset < kZip64EndSize)
        return refuse(QStringLiteral("the Zip64 end record lies outside the file"));

    const std::optional<QByteArray> recordBytes = readAt(recordOffset, kZip64EndSize);
    if (!recordBytes)
        return std::nullopt;
    Fields record(*recordBytes);
    const quint32 signature = record.u32();
    const quint64 recordSize = record.u64();
    if (signature != kZip64EndSignature)
        return refuse(QStringLiteral("no Zip64 end record where its locator points"));
    if (recordSize != locatorOffset - recordOffset - kZip64EndLead)
        return refuse(QStringLiteral("the Zip64 end record does not end where its locator begins"));
    record.bytes(4); // versions made by and needed
    End wide;
    wide.disk = record.u32();
    wide.directoryDisk = record.u32();
    wide.entriesOnDisk = record.u64();
    wide.entries = record.u64();
    wide.directorySize = record.u64();
    wide.directoryOffset = record.u64();
    wide.offset = recordOffset;
    if (!agrees(end.disk, kWide16, wide.disk) || !agrees(end.directoryDisk, kWide16, wide.directoryDisk)
        || !agrees(end.entriesOnDisk, kWide16, wide.entriesOnDisk) || !agrees(end.entries, kWide16, wide.entries)
        || !agrees(end.directorySize, kWide32, wide.directorySize)
        || !agrees(end.directoryOffset, kWide32, wide.directoryOffset))
        return refuse(QStringLiteral("the end record and the Zip64 end record disagree"));
    return wide;
}

std::optional<End> Reader::checkedEnd(const End &end)
{
    if (end.disk != 0 || end.directoryDisk != 0 || end.entriesOnDisk != end.entries)
        return refuse(QStringLiteral("the archive spans several disks"));
    if (end.directoryOffset > end.offset || end.directorySize > end.offset - end.directoryOffset)
        return refuse(QStringLiteral("the central directory runs past the end records"));
    if (end.directorySize > static_cast<quint64>(kMaxCentralDirectorySize))
        return refuse(QStringLiteral("the central directory is larger than %1 bytes").arg(kMaxCentralDirectorySize));
    if (end.directoryOffset + end.directorySize != end.offset)
        return refuse(QStringLiteral("the central directory does not end where the end records begin"));
    return end;
}

std::optional<ZipEntry> Reader::nextEntry(Fields &directory, qsizetype index, quint64 directoryOffset)
{
    if (directory.u32() != kEntrySignature)
        return refuse(QStringLiteral("entry %1 does not start with its signature").arg(index));
    const quint16 madeBy = directory.u16();
    directory.bytes(14); // version needed, flags, method, time, date, CRC
    quint64 packedSize = directory.u32();
    quint64 unpackedSize = directory.u32();
    const quint16 nameSize = directory.u16();
    const quint16 extraSize = directory.u16();
    const quint16 commentSize = directory.u16();
    quint64 disk = directory.u16();
    directory.bytes(2); // internal attributes
    const quint32 attributes = directory.u32();
    quint64 localOffset = directory.u32();
    const QByteArrayView name = directory.bytes(nameSize);
    const QByteArrayView extra = directory.bytes(extraSize);
    directory.bytes(commentSize);
    if (!directory.ok())
        return refuse(QStringLiteral("entry %1 runs past the end of the central directory").arg(index));

    ZipEntry entry;
    entry.name = name.toByteArray();
    Fields extras(extra);
    bool zip64Seen = false;
    bool unicodeSeen = false;
    // A shorter rest cannot hold a field; unzip passes over it too.
    while (extras.remaining() >= 4) {
        const quint16 id = extras.u16();
        const QByteArrayView field = extras.bytes(extras.u16());
        if (!extras.ok())
            return refuse(QStringLiteral("an extra field of entry %1 runs past its end").arg(index));
        // Two fields of a kind could be read either way; no writer makes them.
        if (id == kZip64Extra) {
            if (std::exchange(zip64Seen, true))
                return refuse(QStringLiteral("entry %1 has two Zip64 extra fields").arg(index));
            Fields wide(field);
            if (unpackedSize == kWide32)
                unpackedSize = wide.u64();
            if (packedSize == kWide32)
                packedSize = wide.u64();
            if (localOffset == kWide32)
                localOffset = wide.u64();
            if (disk == kWide16)
                disk = wide.u32();
            if (!wide.ok())
                return refuse(QStringLiteral("the Zip64 extra field of entry %1 is too short").arg(index));
        } else if (id == kUnicodePathExtra) {
            if (std::exchange(unicodeSeen, true))
                return refuse(QStringLiteral("entry %1 has two Unicode Path extra fields").arg(index));
            entry.unicodeName = unicodePath(field, name);
        }
    }
    if (disk != 0)
        return refuse(QStringLiteral("entry %1 lies on another disk").arg(index));
    if (!checkLocalHeader(index, localOffset, packedSize, directoryOffset))
        return std::nullopt;

    m_firstHeader = qMin(m_firstHeader, localOffset);
    entry.unpackedSize = unpackedSize;
    const quint32 mode = attributes >> 16;
    entry.isLink = restoresUnixMode(madeBy >> 8) && (mode & kFileTypeMask) == kSymbolicLink;
    // unzip makes a folder of what the name it unpacks says is one.
    entry.isDirectory = (entry.unicodeName.isEmpty() ? entry.name : entry.unicodeName).endsWith('/');
    return entry;
}

// unzip finds an entry's data through its local header, where the directory
// says it is; what it reads there must be a local header, and the data it
// announces must end before the central directory.
bool Reader::checkLocalHeader(qsizetype index, quint64 offset, quint64 packedSize, quint64 directoryOffset)
{
    const auto misplaced = [&] {
        m_reason = QStringLiteral("the data of entry %1 does not lie before the central directory").arg(index);
        return false;
    };
    if (offset > directoryOffset || directoryOffset - offset < kLocalHeaderSize)
        return misplaced();
    const std::optional<QByteArray> header = readAt(offset, kLocalHeaderSize);
    if (!header)
        return false;
    Fields fields(*header);
    const quint32 signature = fields.u32();
    fields.bytes(22); // versions, flags, method, time, date, CRC, sizes
    const quint64 nameSize = fields.u16();
    const quint64 extraSize = fields.u16();
    if (signature != kLocalSignature) {
        m_reason = QStringLiteral("no local header of entry %1 where the central directory says").arg(index);
        return false;
    }
    const quint64 room = directoryOffset - offset - kLocalHeaderSize;
    if (nameSize + extraSize > room || room - nameSize - extraSize < packedSize)
        return misplaced();
    return true;
}

std::optional<QList<ZipEntry>> Reader::entries()
{
    if (!m_file.open(QIODevice::ReadOnly))
        return unreadable(m_file.errorString());
    std::optional<End> end = findEnd();
    if (end)
        end = checkedEnd(*end);
    if (!end)
        return std::nullopt;
    const std::optional<QByteArray> bytes = readAt(end->directoryOffset, static_cast<qint64>(end->directorySize));
    if (!bytes)
        return std::nullopt;

    Fields directory(*bytes);
    QList<ZipEntry> entries;
    m_firstHeader = end->directoryOffset;
    while (directory.remaining() > 0) {
        std::optional<ZipEntry> entry = nextEntry(directory, entries.size(), end->directoryOffset);
        if (!entry)
            return std::nullopt;
        entries.append(std::move(*entry));
    }
    if (static_cast<quint64>(entries.size()) != end->entries)
        return refuse(QStringLiteral("the central directory holds %1 entries, not the %2 declared")
                          .arg(entries.size())
                          .arg(end->entries));
    // A self-extracting archive, its offsets adjusted or not: unzip would
    // pass over the program before the first entry, which nothing here judges.
    if (m_firstHeader != 0)
        return refuse(QStringLiteral("%1 bytes lie before the first entry").arg(m_firstHeader));
    return entries;
}
} // namespace

std::optional<QList<ZipEntry>> read(const QString &archivePath, QString *error, bool *unreadable)
{
    Reader reader(archivePath);
    std::optional<QList<ZipEntry>> entries = reader.entries();
    if (!entries && error)
        *error = reader.reason();
    if (unreadable)
        *unreadable = !entries && reader.isUnreadable();
    return entries;
}

} // namespace ZipListing
