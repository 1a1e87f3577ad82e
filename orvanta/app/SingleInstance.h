#pragma once
// One running control centre per user. The guard is a lock file named after
// the instance key in the user's runtime folder: the lock dies with its
// process, so a crashed instance never locks later starts out.
#include <QLockFile>
#include <QString>

#include <memory>

class SingleInstanceGuard {
public:
    // folder empty: the user's runtime folder.
    explicit SingleInstanceGuard(const QString &key, const QString &folder = QString());
    ~SingleInstanceGuard();

    enum Outcome {
        Acquired,       // this process is the running instance
        HeldElsewhere,  // another live process is
        Unavailable     // the lock file cannot be made at all (folder unusable)
    };
    Outcome tryAcquire();
    void release();
    bool held() const;
    QString lockFilePath() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

// A second start asks the running instance for its window: writes "1" into
// the flag file, retrying every millisecond up to maxRetries times. Returns
// whether a write succeeded; the caller exits with 0 in any case.
bool signalRunningInstance(const QString &flagFilePath, int maxRetries = 1000);

// The key of the instance guard and the flag file's name.
extern const char *const kInstanceKey;   // "ZentavoUniqueAppKey"
extern const char *const kFlagFileName;  // "orvanta.txt"
