#pragma once

#include "support/FakeWebService.h"
#include "support/LauncherRun.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// What the whole-run suites of an interrupted update share: releases served
// by the fake web service, runs answered as a person would, and the install
// tree read back.
namespace UpdateRuns {

using TestSupport::LauncherRun;
using TestSupport::XvfbDisplay;

// Every file below `root` by its path relative to it, with its content.
using Tree = QMap<QString, QByteArray>;
Tree snapshot(const QString &root);

QByteArray listEntry(const QByteArray &name, const QByteArray &content);
QByteArray remoteList(const QByteArray &build, const QByteArray &entries);
// An archive of `files` (relative path → content), each stored 0644 below
// folders stored 0755.
QByteArray zipOf(const Tree &files);

// A release host: a fake web service on 127.0.0.1 and the files it serves.
class Release {
public:
    Release();

    bool isListening() const { return m_service->isListening(); }
    TestSupport::FakeWebService &service() { return *m_service; }
    // Serves `content` under the server path `name`; its entry in the list.
    QByteArray serve(const QByteArray &name, const QByteArray &content);
    // The list that checkUpdates answers from now on.
    void publish(const QByteArray &list);
    // How often `name` was fetched.
    int fetches(const QByteArray &name) const;

    // A launcher with a stored user, pointed at this host.
    void prepare(const LauncherRun &run) const;

private:
    std::unique_ptr<TestSupport::FakeWebService> m_service;
    QTemporaryDir m_files;
};

// Starts `run` on the display and answers what it asks with Return (the
// update question's "Si"), up to `answers` times, until it ends. False, told
// with what was shown, when it does not end normally with status 0.
[[nodiscard]] bool runAnswering(LauncherRun &run, const XvfbDisplay &x, int answers = 1, int timeoutMs = 60000);
// Starts `run` without connectivity, offscreen: it asks nothing.
[[nodiscard]] bool runOffline(LauncherRun &run, int timeoutMs = 20000);
// Starts `run` on the display and answers one question; true once it ended
// killed, as the kill point asked.
[[nodiscard]] bool runUntilKilled(LauncherRun &run, const XvfbDisplay &x);

} // namespace UpdateRuns
