#pragma once
// One running control centre per user. The guard is a name that only one
// process of the user can hold (platform/instance), named after the instance
// key, the user and the data folder, not after anything of the session:
// starts from a desktop, an ssh login, su - or cron find each other, with or
// without a runtime folder. The name dies with its process, so a crashed
// instance never locks later starts out.
#include "platform/instance/UserInstanceLock.h"

#include <QString>

#include <memory>

class SingleInstanceGuard {
public:
    // scope empty: the user's data folder.
    explicit SingleInstanceGuard(const QString &key, const QString &scope = QString());
    ~SingleInstanceGuard();

    enum Outcome {
        Acquired,       // this process is the running instance
        HeldElsewhere,  // another live process is
        Unavailable     // the guard cannot be had at all (see the log): the program does not run
    };
    Outcome tryAcquire();
    void release();
    bool held() const;
    // The name held, as platform::UserInstanceLock makes it of nameFor().
    QString name() const;

    // The guard's name of key and scope, before the user is added.
    static QString nameFor(const QString &key, const QString &scope);
    // The lock file in the private runtime folder that decides when another
    // user holds the name and the data folder takes no lock file (its
    // "<file>.lock" is locked).
    static QString runtimeLockFileFor(const QString &key, const QString &scope);

private:
    std::unique_ptr<platform::UserInstanceLock> m_lock;
};

// A second start asks the running instance for its window: writes "1" into
// the flag file, retrying every millisecond up to maxRetries times. Returns
// whether a write succeeded; the caller exits with 0 in any case.
bool signalRunningInstance(const QString &flagFilePath, int maxRetries = 1000);

// The key of the instance guard and the flag file's name.
extern const char *const kInstanceKey;   // "ZentavoUniqueAppKey"
extern const char *const kFlagFileName;  // "orvanta.txt"
extern const char *const kLockFileName;  // "instance": its "instance.lock" in the data folder
