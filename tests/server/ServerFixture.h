#pragma once
// A worker served turn by turn against a loopback download server, with
// stand-in firmware tools and a private data folder.
#include <gtest/gtest.h>

#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "ORVANTA.h"
#include "platform/paths/AppPaths.h"
#include "platform/settings/Settings.h"
#include "platform/sleep/Sleeper.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>
#include <vector>

namespace serverfixture {

inline std::string sha256(const std::string &data)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256).toHex().toStdString();
}

struct ZipEntry {
    std::string name;
    std::string content;
    bool isDir = false;
    std::string symlinkTarget = std::string();
    ZipEntry(std::string n, std::string c, bool d = false, std::string link = std::string())
        : name(std::move(n)), content(std::move(c)), isDir(d), symlinkTarget(std::move(link)) {}
};

inline std::string makeZip(const std::vector<ZipEntry> &entries)
{
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const ZipEntry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        if (e.isDir) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (!e.symlinkTarget.empty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.symlinkTarget.c_str());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        }
        archive_write_header(a, entry);
        if (!e.isDir && e.symlinkTarget.empty())
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(server.start());
        platform::setSettingOverride("server.baseUrl", QString::fromStdString(server.url("")));
        platform::setSettingOverride("programDir", tmp.filePath("program"));
        platform::setSettingOverride("update.manifest", tmp.filePath("manifest.sha256"));
        platform::setSettingOverride("net.lowSpeedTimeSec", "2");
        platform::setSleeper(&sleeper);
        QDir(platform::appDataDir()).removeRecursively();
        worker = std::make_unique<ORVANTA>();
        QDir().mkpath(worker->appDataPath + "/Mouse");
        QDir().mkpath(worker->appDataPath + "/Headphone");
        QDir().mkpath(worker->appDataPath + "/GPU");
        replies = std::make_unique<QSignalSpy>(worker.get(), &ORVANTA::dataChanged);
    }
    void TearDown() override
    {
        replies.reset();
        worker.reset();
        platform::setSleeper(nullptr);
        platform::clearSettingOverrides();
    }

    // A run bounded by a time limit (setting, in seconds) whose work must be
    // under way before the limit passes, so that the test can see it ended:
    // the limit runs from the start, and on a busy machine it may pass first.
    // Then the run is made again with a limit four times as long. runOnce
    // runs with the setting in place and tells whether the work got under
    // way. Returns the limit of the last run.
    template <typename RunOnce>
    int runUntilUnderWayWithinLimit(const char *setting, int firstSec, RunOnce runOnce)
    {
        int limitSec = firstSec;
        for (;; limitSec *= 4) {
            platform::setSettingOverride(QString::fromLatin1(setting), QString::number(limitSec));
            replies->clear();
            if (runOnce() || limitSec >= 64)
                return limitSec;
        }
    }

    // Serves one request on the calling thread.
    void serve(const QVariantMap &request)
    {
        worker->receiveDataFromQML(request);
        worker->runTurn();
    }
    QList<QVariantMap> allReplies() const
    {
        QList<QVariantMap> out;
        for (const QList<QVariant> &args : *replies)
            out.append(args.at(0).toMap());
        return out;
    }
    QVariantMap lastReply() const { return replies->isEmpty() ? QVariantMap() : replies->last().at(0).toMap(); }

    void setVersionDocument(const std::string &json)
    {
        server.setRoute("/Ravik/latest__version_v2.json", {200, json, true, -1, 0, "application/json"});
    }
    // Serves a file and lists its digest in the manifest (or a wrong one).
    void publish(const std::string &path, const std::string &content, bool correctDigest = true)
    {
        server.setRoute(path, {200, content});
        const std::string name = path.substr(path.rfind('/') + 1);
        manifest += (correctDigest ? sha256(content) : sha256(content + "x")) + "  " + name + "\n";
        testsupport::writeAll(tmp.filePath("manifest.sha256"), QByteArray::fromStdString(manifest));
    }
    // A stand-in tool: a shell script at path (relative to the temp folder).
    QString writeScript(const QString &relative, const QByteArray &body)
    {
        const QString path = tmp.filePath(relative);
        testsupport::writeAll(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    QTemporaryDir tmp;
    testsupport::LoopbackHttpServer server;
    platform::RecordingSleeper sleeper;
    std::unique_ptr<ORVANTA> worker;
    std::unique_ptr<QSignalSpy> replies;
    std::string manifest;
};

} // namespace serverfixture
