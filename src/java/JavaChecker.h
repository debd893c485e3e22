#pragma once

#include <QtGlobal>

// Makes sure a Java runtime of a sufficient version is installed before the
// update run, installing one with the user's consent.
class JavaChecker {
public:
    static constexpr qint64 kMinimumVersion = 8;

    // The second number of the version that "java -version" reports, or -1
    // when there is no usable report.
    qint64 JavaGetInstalledVersion();
    // Returns only when the start-up may go on; otherwise ends the program.
    void CheckJava();
};
