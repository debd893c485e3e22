#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Zip archives as the tests need them, hostile ones included: every entry
// stored as it is, names taken as raw bytes, and control over what the
// central directory declares. Debian's unzip 6.0 unpacks what it writes.
// Setters without a name act on the entry added last.
class ZipWriter {
public:
    // `mode` is the Unix mode; without file-type bits it is a regular file's.
    ZipWriter &file(const QByteArray &name, const QByteArray &content, int mode = 0644);
    // The name ends with '/', added when missing.
    ZipWriter &folder(const QByteArray &name, int mode = 0755);
    ZipWriter &link(const QByteArray &name, const QByteArray &target);

    // The unpacked size the central directory declares, whatever the
    // content: written through a Zip64 extra field, so beyond 4 GiB too,
    // with every other field it can carry.
    ZipWriter &declareSize(quint64 size);
    // The central directory's fields that are written as 0xFFFFFFFF, their
    // values in the Zip64 extra field, which holds them in this order.
    enum WideField { UnpackedSize = 1, PackedSize = 2, LocalOffset = 4, AllWide = 7 };
    ZipWriter &wide(int fields);
    // The Zip64 extra field after the entry's other extra fields, not before.
    ZipWriter &zip64Last();
    // A CRC that does not match the content, in both headers.
    ZipWriter &wrongCrc();
    // The host system of "version made by"; Unix (3) unless set.
    ZipWriter &madeOn(quint8 host);
    // An extra field in both headers of the entry, after those of its own:
    // unzip checks the local name against the central one with the extra
    // fields of each applied.
    ZipWriter &extraField(quint16 id, const QByteArray &data);

    // Bytes before the first entry, as a self-extracting archive starts with
    // its program. Every offset counts them, as `zip -A` leaves them.
    ZipWriter &preamble(const QByteArray &bytes);

    QByteArray bytes() const;
    // False when it cannot be written.
    bool write(const QString &archivePath) const;

private:
    struct Entry {
        QByteArray name;
        QByteArray content;
        quint32 mode = 0;
        quint8 host = 3;
        std::optional<quint64> declaredSize;
        int wide = 0;
        bool zip64Last = false;
        bool wrongCrc = false;
        QByteArray extra;
    };
    ZipWriter &add(const QByteArray &name, const QByteArray &content, quint32 mode);
    Entry &last();

    QList<Entry> m_entries;
    QByteArray m_preamble;
};
