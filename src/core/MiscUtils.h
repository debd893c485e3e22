#pragma once

#include <QString>

// General helpers.
namespace MiscUtils {

// Creates the folder that `path` lies in, with every missing folder above it.
// A folder that cannot be created ends the program with a message.
void CreateFilePath(const QString &path);

} // namespace MiscUtils
