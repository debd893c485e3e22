#pragma once

#include "BenchProcess.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// nginx serving a folder on 127.0.0.1, as a real file host would: a
// configuration, pid file, logs and temporary folders of its own in a
// temporary folder, in the foreground and as one process, gone with the
// benchmark. HTTP/1.0 requests get their connection closed after the body.
// nginx comes from Debian's nginx-light (bench/setup.sh installs it).
class NginxServer {
public:
    explicit NginxServer(const QString &root);
    // Stops nginx.
    ~NginxServer();

    // "http://127.0.0.1:PORT", empty when nginx is missing or did not start.
    QString address() const { return m_address; }
    // Why there is no address.
    QString problem() const { return m_problem; }
    // CPU time nginx has used so far.
    double cpuMs() const;

private:
    bool start(const QString &program, const QString &root);

    QTemporaryDir m_dir;
    std::unique_ptr<Background> m_process;
    QString m_address;
    QString m_problem;
};
