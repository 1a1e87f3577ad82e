// The block that mirrors the last input report for every process of the
// user that loads the library: per-user POSIX shared memory, mode 0600.
// Readers map it; this library writes it with pwrite.
#include "GlimInternal.h"
#include "platform/atomicfile/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>  // shm_open
#include <sys/stat.h>
#include <unistd.h>

namespace glim {

namespace {

struct Block {
    std::mutex lock;
    bool tried = false;
    int fd = -1;
    bool busyTold = false;  // the log said its lock is busy; it will say when it is written again
};

Block &block()
{
    static Block *b = new Block;
    return *b;
}

// Opens or creates the block. A block that another user owns, or that
// others may read or write, is not used.
bool openBlock(Block &b)
{
    if (b.tried)
        return b.fd >= 0;
    b.tried = true;
    char name[64];
    std::snprintf(name, sizeof name, GLIMDLL_SHARED_BLOCK_NAME, unsigned(geteuid()));
    const mode_t old = umask(077);
    int fd = shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    umask(old);
    if (fd < 0) {
        logError("shared block %s: cannot open (%s)", name, std::strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        logError("shared block %s: not owned by this user or open to others; not used", name);
        ::close(fd);
        return false;
    }
    b.fd = fd;
    return true;
}

} // namespace

void writeSharedBlock(const uint8_t *report, uint32_t length)
{
    Block &b = block();
    std::lock_guard<std::mutex> l(b.lock);
    if (!openBlock(b))
        return;
    // Writers of other processes are kept apart by a lock on the object. It
    // is only tried: the reader thread never waits for it, so input reaches
    // the callbacks at its own pace while another process (a stopped one too)
    // holds it. The copy is skipped meanwhile; the next report writes the
    // latest one, which is all the block holds.
    const int rc = atomicfile::lockWithin(b.fd, 0);
    if (rc != 0) {
        if (!b.busyTold)
            logError("shared block: not written while %s; input goes on",
                     rc == EWOULDBLOCK ? "another process holds its lock" : std::strerror(rc));
        b.busyTold = true;
        return;
    }
    if (b.busyTold)
        logError("shared block: written again");
    b.busyTold = false;
    // Written, not mapped: another process of the user may cut the object
    // short at any time, and a store into a mapping past its end would end
    // this process (SIGBUS). A block cut short is made whole again.
    uint8_t bytes[GLIMDLL_SHARED_BLOCK_SIZE];
    const size_t n = 1 + std::min<size_t>(length, GLIMDLL_SHARED_BLOCK_SIZE - 1);
    bytes[0] = uint8_t(length & 0xFF);
    std::memcpy(bytes + 1, report, n - 1);
    struct stat st;
    if (fstat(b.fd, &st) != 0 || (st.st_size < GLIMDLL_SHARED_BLOCK_SIZE && ftruncate(b.fd, GLIMDLL_SHARED_BLOCK_SIZE) != 0)
        || pwrite(b.fd, bytes, n, 0) != ssize_t(n))
        logError("shared block: not written (%s)", std::strerror(errno));
    flock(b.fd, LOCK_UN);
}

} // namespace glim
