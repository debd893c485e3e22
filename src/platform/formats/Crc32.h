#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// The CRC-32 of zip archives (reflected, polynomial 0xEDB88320), the one
// their entries and Unicode names are checked by.
namespace Crc32 {

quint32 of(QByteArrayView bytes);

} // namespace Crc32
