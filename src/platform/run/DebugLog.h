#pragma once

#include <QString>

// The system debug log (the unified log on macOS, standard error elsewhere).
namespace DebugLog {
void write(const QString &text);
}
