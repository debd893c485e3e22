#pragma once

#include <QString>

// The launcher's commands at the system boundary. Each reports whether its
// command ended with exit status 0; paths reach the tools as single arguments.
namespace ShellUtils {

bool mkdir(const QString &path);
bool rmdir(const QString &path);
bool unzip(const QString &archivePath);
bool executable(const QString &path);
bool move(const QString &source, const QString &destination);
bool ping();
void runApplication(const QString &path);

// The host that the connectivity test pings.
inline constexpr const char *kConnectivityHost = "a.root-servers.net";

} // namespace ShellUtils
