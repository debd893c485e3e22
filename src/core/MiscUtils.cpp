#include "core/MiscUtils.h"

#include "core/LocalizedStrings.h"
#include "core/ShellUtils.h"
#include "platform/MainThread.h"

#include <QStringList>

namespace MiscUtils {

void CreateFilePath(const QString &path)
{
    QStringList levels = path.split(QLatin1Char('/'));
    levels.removeLast();
    const QString folder = levels.join(QLatin1Char('/'));
    if (!ShellUtils::mkdir(folder))
        MainThread::endWithMessage(
            LocalizedStrings::fill(LocalizedStrings::kErrorMkdir(), QStringLiteral("{path}"), folder));
}

} // namespace MiscUtils
