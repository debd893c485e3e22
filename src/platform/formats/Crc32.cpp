/*
 * Computes the header's CRC-32 with a 256-entry table built at compile time, folding in one byte
 * per step.
 */
#include "platform/formats/Crc32.h"

#include <array>

namespace Crc32 {

namespace {
constexpr std::array<quint32, 256> makeTable()
{
    std::array<quint32, 256> table{};
    for (quint32 byte = 0; byte < 256; ++byte) {
        quint32 crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<quint32, 256> kTable = makeTable();
} // namespace

quint32 of(QByteArrayView bytes)
{
    // Inverting before and after makes leading zero bytes count; an empty input gives zero.
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes)
        crc = kTable[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

} // namespace Crc32
