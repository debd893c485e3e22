#pragma once

#include <QString>

// The platform's end-of-line sequence: messages of several lines join their
// lines with it.
inline const QString kLineEnd = QStringLiteral("\n");
