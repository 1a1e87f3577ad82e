// The block that mirrors the last input report for every process of the
// user that loads the library: per-user POSIX shared memory, mode 0600.
#include "GlimInternal.h"
#include "platform/atomicfile/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glim {

namespace {

struct Block {
    std::mutex lock;
    bool tried = false;
    int fd = -1;
    uint8_t *data = nullptr;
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
        return b.data != nullptr;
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
    if (st.st_size < GLIMDLL_SHARED_BLOCK_SIZE && ftruncate(fd, GLIMDLL_SHARED_BLOCK_SIZE) != 0) {
        ::close(fd);
        return false;
    }
    void *p = mmap(nullptr, GLIMDLL_SHARED_BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    b.fd = fd;
    b.data = static_cast<uint8_t *>(p);
    return true;
}

} // namespace

void writeSharedBlock(const uint8_t *report, uint32_t length)
{
    Block &b = block();
    std::lock_guard<std::mutex> l(b.lock);
    if (!openBlock(b))
        return;
    // Writers of other processes are kept apart by a lock on the object; a
    // stopped writer does not hold this one up for longer than the bound.
    const int rc = atomicfile::lockWithin(b.fd, atomicfile::kLockWaitMs);
    if (rc != 0) {
        logError("shared block: not written, %s", rc == EWOULDBLOCK ? "another process holds its lock" : std::strerror(rc));
        return;
    }
    b.data[0] = uint8_t(length & 0xFF);
    std::memcpy(b.data + 1, report, std::min<uint32_t>(length, GLIMDLL_SHARED_BLOCK_SIZE - 1));
    flock(b.fd, LOCK_UN);
}

} // namespace glim
