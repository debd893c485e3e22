/*
 * Builds a zip archive in memory from the entries queued by the adding methods, each stored
 * uncompressed. Each adding method appends one Entry, and every setter changes the entry returned
 * by last(), so a setter must follow the entry it is meant to change. bytes() walks the entries
 * once. For each entry it writes the local header and the content into the archive while building
 * the matching central directory record beside it, and at the end it appends that directory and
 * the end record. Nothing is written before bytes() or write() is called, so the same writer can
 * produce the archive again.
 */
#include "support/ZipWriter.h"

#include "platform/formats/Crc32.h"
#include "platform/fs/WholeFile.h"

#include <QtEndian>

namespace {
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr quint32 kEntrySignature = 0x02014b50;
constexpr quint32 kEndSignature = 0x06054b50;

constexpr quint16 kVersionMadeBy = 30;
constexpr quint16 kVersionNeeded = 10;
constexpr quint16 kVersionNeededZip64 = 45;
constexpr quint16 kStored = 0;
// 1 January 2020, midnight: archives come out the same on every run.
constexpr quint16 kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;
constexpr quint16 kDosTime = 0;
constexpr quint16 kZip64Extra = 0x0001;
// Written in place of a 32-bit field whose real value is carried in the Zip64 extra field instead.
constexpr quint32 kWide32 = 0xFFFFFFFF;

// Unix file-type bits of a mode, in octal: the mask, then the regular-file, folder and symlink
// types.
constexpr quint32 kFileTypeMask = 0170000;
constexpr quint32 kRegular = 0100000;
constexpr quint32 kFolder = 0040000;
constexpr quint32 kLink = 0120000;

// Each put helper appends the value in little-endian byte order, as every zip field is stored,
// whatever the host's byte order.
void put16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}

void put64(QByteArray &out, quint64 value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}
} // namespace

ZipWriter &ZipWriter::file(const QByteArray &name, const QByteArray &content, int mode)
{
    const auto bits = static_cast<quint32>(mode);
    // A mode with any file-type bit is kept whole; otherwise the regular-file type is added, so
    // the default 0644 becomes 0100644 while 0120777 passes through unchanged as a link.
    return add(name, content, (bits & kFileTypeMask) ? bits : kRegular | bits);
}

ZipWriter &ZipWriter::folder(const QByteArray &name, int mode)
{
    // The empty content gives the folder a zero size and the CRC of no bytes.
    return add(name.endsWith('/') ? name : name + '/', {}, kFolder | static_cast<quint32>(mode));
}

ZipWriter &ZipWriter::link(const QByteArray &name, const QByteArray &target)
{
    // A link's content is its target path, and its permission bits are always 0777.
    return add(name, target, kLink | 0777);
}

ZipWriter &ZipWriter::declareSize(quint64 size)
{
    last().declaredSize = size;
    // Turns every wide field on, so the declared size, the real packed size and the offset all
    // move into the Zip64 field; a later wide() call replaces this set.
    last().wide = AllWide;
    return *this;
}

ZipWriter &ZipWriter::wide(int fields)
{
    // Replaces the set instead of adding to it; 0 drops the Zip64 field again, and a size from
    // declareSize then goes into the 32-bit field cut to its low 32 bits.
    last().wide = fields;
    return *this;
}

ZipWriter &ZipWriter::zip64Last()
{
    last().zip64Last = true;
    return *this;
}

ZipWriter &ZipWriter::preamble(const QByteArray &bytes)
{
    m_preamble = bytes;
    return *this;
}

ZipWriter &ZipWriter::wrongCrc()
{
    last().wrongCrc = true;
    return *this;
}

ZipWriter &ZipWriter::madeOn(quint8 host)
{
    last().host = host;
    return *this;
}

ZipWriter &ZipWriter::extraField(quint16 id, const QByteArray &data)
{
    QByteArray &extra = last().extra;
    // Appended as a whole record: the id, the data's length cut to 16 bits, then the data.
    put16(extra, id);
    put16(extra, static_cast<quint16>(data.size()));
    extra += data;
    return *this;
}

ZipWriter &ZipWriter::add(const QByteArray &name, const QByteArray &content, quint32 mode)
{
    Entry entry;
    entry.name = name;
    entry.content = content;
    entry.mode = mode;
    m_entries.append(entry);
    return *this;
}

ZipWriter::Entry &ZipWriter::last()
{
    // A setter for the last entry aborts the test process when no entry has been added yet.
    if (m_entries.isEmpty())
        qFatal("ZipWriter: a setter for the last entry before any entry");
    return m_entries.last();
}

QByteArray ZipWriter::bytes() const
{
    QByteArray archive = m_preamble;
    QByteArray directory;
    for (const Entry &entry : m_entries) {
        // Inverting every bit guarantees a CRC that differs from the content's own, and the same
        // value goes into both headers.
        const quint32 crc = entry.wrongCrc ? ~Crc32::of(entry.content) : Crc32::of(entry.content);
        // The entries are stored, so the packed and unpacked sizes are both the content's length.
        const auto size = static_cast<quint32>(entry.content.size());
        // Taken before the header is written and counted from the start of the preamble, so it
        // points at this entry's signature within the whole file.
        const auto offset = static_cast<quint32>(archive.size());

        put32(archive, kLocalSignature);
        put16(archive, kVersionNeeded);
        put16(archive, 0); // flags
        put16(archive, kStored);
        put16(archive, kDosTime);
        put16(archive, kDosDate);
        put32(archive, crc);
        put32(archive, size);
        put32(archive, size);
        put16(archive, static_cast<quint16>(entry.name.size()));
        // The local header carries only the entry's own extra fields; the Zip64 field goes into
        // the central record alone.
        put16(archive, static_cast<quint16>(entry.extra.size()));
        archive += entry.name;
        archive += entry.extra;
        archive += entry.content;

        // Without declareSize, the declared unpacked size is the real length.
        const quint64 unpackedSize = entry.declaredSize.value_or(size);
        const bool wideUnpacked = entry.wide & UnpackedSize;
        const bool widePacked = entry.wide & PackedSize;
        const bool wideOffset = entry.wide & LocalOffset;
        QByteArray zip64;
        // Any wide bit adds the Zip64 field, with 8 data bytes per wide value: AllWide gives 24,
        // and UnpackedSize|LocalOffset gives 16, with the unpacked size before the offset.
        if (entry.wide) {
            put16(zip64, kZip64Extra);
            put16(zip64, static_cast<quint16>(8 * (int(wideUnpacked) + int(widePacked) + int(wideOffset))));
            if (wideUnpacked)
                put64(zip64, unpackedSize);
            if (widePacked)
                put64(zip64, size);
            if (wideOffset)
                put64(zip64, offset);
        }
        // By default the Zip64 field comes first in the central record's extra data; zip64Last
        // moves it after the added fields.
        const QByteArray extra = entry.zip64Last ? entry.extra + zip64 : zip64 + entry.extra;
        put32(directory, kEntrySignature);
        // The high byte is the host system and the low byte the version; the default host 3 gives
        // 0x031E.
        put16(directory, static_cast<quint16>(entry.host << 8 | kVersionMadeBy));
        // Any wide field raises the version needed to kVersionNeededZip64.
        put16(directory, entry.wide ? kVersionNeededZip64 : kVersionNeeded);
        put16(directory, 0); // flags
        put16(directory, kStored);
        put16(directory, kDosTime);
        put16(directory, kDosDate);
        put32(directory, crc);
        put32(directory, widePacked ? kWide32 : size);
        put32(directory, wideUnpacked ? kWide32 : static_cast<quint32>(unpackedSize));
        put16(directory, static_cast<quint16>(entry.name.size()));
        put16(directory, static_cast<quint16>(extra.size()));
        put16(directory, 0); // comment length
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        // The Unix mode fills the high 16 bits of the external attributes; the low 16 bits stay
        // zero.
        put32(directory, entry.mode << 16);
        put32(directory, wideOffset ? kWide32 : offset);
        directory += entry.name;
        directory += extra;
    }

    // The directory starts right after the last entry's content, and like every offset it counts
    // the preamble.
    const auto directoryOffset = static_cast<quint32>(archive.size());
    archive += directory;
    put32(archive, kEndSignature);
    put16(archive, 0); // this disk
    put16(archive, 0); // the central directory's disk
    // Entries on this disk and in total, both cut to 16 bits; no Zip64 end record is written.
    put16(archive, static_cast<quint16>(m_entries.size()));
    put16(archive, static_cast<quint16>(m_entries.size()));
    put32(archive, static_cast<quint32>(directory.size()));
    put32(archive, directoryOffset);
    put16(archive, 0); // comment length
    return archive;
}

bool ZipWriter::write(const QString &archivePath) const
{
    // Builds the archive afresh and returns what WholeFile::replace reports.
    return WholeFile::replace(archivePath, bytes());
}
