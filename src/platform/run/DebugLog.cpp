/*
 * Writes the text to the debug log unquoted, as a single entry.
 */
#include "platform/run/DebugLog.h"

#include <QDebug>

namespace DebugLog {

void write(const QString &text)
{
    qDebug().noquote() << text;
}

} // namespace DebugLog
