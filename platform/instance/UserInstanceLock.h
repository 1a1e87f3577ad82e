#pragma once
// A name that one process of this user holds at a time, whatever its session
// (desktop, ssh, su -, cron) and its environment: an abstract-namespace Unix
// socket. It goes with its process however that ends and leaves nothing on
// disk, so neither a crash nor a moved or cleaned folder can lose or keep it.
//
// Any local user may bind any abstract name, so a name held by another user
// is not taken for this user's instance. Then a lock file of the user's own
// (when given) decides instead, so a squatter cannot let two instances run;
// when that cannot be had either (a read-only folder), a second lock file in
// a folder no other user may write (the private runtime folder) decides.
// Without any, that is reported as Unavailable: the guard fails closed.
#include "platform/atomicfile/AtomicFile.h"

#include <string>
#include <thread>

namespace platform {

class UserInstanceLock {
public:
    // The socket's name is "<name>/<this user's id>"; at most 100 bytes in
    // all, without NUL. lockFile: a path in a folder only this user may
    // write, whose "<lockFile>.lock" is locked too whenever it can be
    // (empty: none). fallbackLockFile: the same in a folder of this user's
    // alone, whose lock decides when the name is another user's and
    // lockFile cannot be locked (empty: none).
    explicit UserInstanceLock(const std::string &name, const std::string &lockFile = std::string(),
                              const std::string &fallbackLockFile = std::string());
    ~UserInstanceLock();
    UserInstanceLock(const UserInstanceLock &) = delete;
    UserInstanceLock &operator=(const UserInstanceLock &) = delete;

    enum Outcome {
        Acquired,       // this process holds the name
        HeldElsewhere,  // another live process of this user does
        Unavailable     // it cannot be had: why says so (another user holds it, no sockets, ...)
    };
    Outcome tryAcquire(std::string *why = nullptr);
    void release();
    bool held() const { return m_fd >= 0 || m_fileLock.held() || m_fallbackLock.held(); }
    const std::string &name() const { return m_name; }  // with the user's id
    // The name's listening socket while held by it (-1 otherwise): a child
    // given it keeps the name after we let it go.
    int descriptor() const { return m_fd; }

private:
    Outcome acquireName(std::string *why);
    void releaseName();
    static Outcome lockTheFile(atomicfile::FileLock &lock, const std::string &path, std::string *why);

    std::string m_name;
    std::string m_lockFile;
    std::string m_fallbackLockFile;
    int m_fd = -1;
    atomicfile::FileLock m_fileLock;
    atomicfile::FileLock m_fallbackLock;
    // Takes and closes the connections of later starts that ask who holds
    // the name, so that no one can fill the queue and hide the holder.
    std::thread m_answerer;
    int m_stop[2] = {-1, -1};  // a pipe: a byte in it ends the answerer
};

} // namespace platform
