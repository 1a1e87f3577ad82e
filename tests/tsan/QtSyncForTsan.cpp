// Preloaded into the ThreadSanitizer suite (scripts/tsan.sh). Qt is not
// instrumented: its QMutex locks with atomics TSan does not see, so two
// threads that hold the same QMutex in turn look unordered and every guarded
// access is reported. These definitions take the place of some of Qt's
// exported functions, call the real ones, and tell TSan what they order:
// QMutex::lock/unlock/tryLock, QWaitCondition::wait, the meta-type
// registry's functions, QThread::start and QThread::wait (with the start
// and end of each thread QtCore starts) and a glib main context's making
// and waking; QThreadPool::start(std::function) runs its task on the
// caller.
//
// They are seen only by calls that go through the symbol table: from our
// code and from the other Qt libraries. QtCore's calls to its own functions
// are bound inside QtCore and never reach them. For QMutex that is mended at
// load (redirectQtCoreMutex below): QtCore's own QMutex locks (posted
// events, the thread pool, QThread's state) order what they guard. What
// QtCore orders otherwise (atomics, QBasicMutex's inline path, its other
// internal calls) stays unseen; scripts/sanitizers/tsan.supp names the
// reports that leaves.
//
// The names are the mangled C++ names, so the file needs no Qt headers; in a
// process without Qt only pthread_create (and glib's main context, where
// used) passes through here, pthread_create unchanged.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <cstdio>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <sanitizer/tsan_interface.h>

namespace {

// QDeadlineTimer by value, as the library receives it (two 8-byte words).
struct DeadlineTimer {
    int64_t t1;
    uint32_t t2;
    int type;
};

template <class F>
F real(const char *name)
{
    void *f = dlvsym(RTLD_NEXT, name, "Qt_5");
    if (!f)
        f = dlsym(RTLD_NEXT, name);
    if (!f)
        std::abort();
    return reinterpret_cast<F>(f);
}

// A recursive QMutex may be taken again by its owner.
constexpr unsigned kFlags = __tsan_mutex_write_reentrant;

void announceUnlockForWait(void *mutex)
{
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
}

void announceRelockAfterWait(void *mutex)
{
    __tsan_mutex_pre_lock(mutex, kFlags);
    __tsan_mutex_post_lock(mutex, kFlags, 0);
}

// QtCore's registry of meta types (names, typedefs) sits behind QtCore's
// own read-write lock, so a name registered on one thread (the D-Bus
// connection's thread registers its types) and compared or freed on
// another is reported. The exported registry functions, where called
// through the symbol table, stand in for that lock here: each announces a
// read or write lock and unlock of one address before and after the real
// call, never held across it, so readers do not order one another.
char registryLock;

void touchRegistry(unsigned flags)
{
    __tsan_mutex_pre_lock(&registryLock, flags);
    __tsan_mutex_post_lock(&registryLock, flags, 0);
    __tsan_mutex_pre_unlock(&registryLock, flags);
    __tsan_mutex_post_unlock(&registryLock, flags);
}

template <class R, class... A>
R registryCall(R (*f)(A...), unsigned flags, A... args)
{
    touchRegistry(flags);
    R r = f(args...);
    touchRegistry(flags);
    return r;
}

constexpr unsigned kRead = __tsan_mutex_read_lock;
constexpr unsigned kWrite = 0;

// A QThread's end reaches QThread::wait() through QThread's own flag, set
// inside QtCore; when the thread has ended before wait() is called, nothing
// TSan sees orders the thread's work before what the waiter does next. So
// each thread QtCore starts (its argument is the QThread) announces its end
// on that address once its start function has returned, and wait(), where
// our code calls it, takes that announcement after it returned true.
struct ThreadEnd {
    std::atomic<void *> thread{nullptr};
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
};
ThreadEnd threadEnds[256];

ThreadEnd *findThreadEnd(void *thread)
{
    for (ThreadEnd &e : threadEnds) {
        if (e.thread.load(std::memory_order_relaxed) == thread)
            return &e;
    }
    return nullptr;
}

// A slot for a starting thread: a free one, else one whose thread ended and
// was never waited for. None left: that thread is not followed.
void followThread(void *thread)
{
    if (ThreadEnd *e = findThreadEnd(thread)) {
        e->started.store(false, std::memory_order_relaxed);
        e->ended.store(false, std::memory_order_relaxed);
        return;
    }
    for (ThreadEnd &e : threadEnds) {
        void *expected = nullptr;
        if (e.thread.compare_exchange_strong(expected, thread, std::memory_order_relaxed))
            return;
    }
    for (ThreadEnd &e : threadEnds) {
        bool ended = true;
        if (e.ended.compare_exchange_strong(ended, false, std::memory_order_relaxed)) {
            e.started.store(false, std::memory_order_relaxed);
            e.thread.store(thread, std::memory_order_relaxed);
            return;
        }
    }
}

struct StartCall {
    void *(*routine)(void *);
    void *arg;
};

// A new QThread disables cancellation first, emits started() (a queued call
// to the starting thread's objects) and then, before run(), enables it
// again; there it announces its start on the QThread's address, and
// QThread::start(), where our code calls it, takes that announcement once
// the thread is past it.
thread_local void *startToAnnounce = nullptr;

void *startAndAnnounceEnd(void *p)
{
    const StartCall call = *static_cast<StartCall *>(p);
    delete static_cast<StartCall *>(p);
    startToAnnounce = call.arg;
    void *result = call.routine(call.arg);
    __tsan_release(call.arg);
    if (ThreadEnd *e = findThreadEnd(call.arg))
        e->ended.store(true, std::memory_order_relaxed);
    return result;
}

bool calledFromQtCore(void *caller)
{
    Dl_info info;
    return dladdr(caller, &info) && info.dli_fname && std::strstr(info.dli_fname, "libQt5Core.so");
}

bool calledFromQt(void *caller)
{
    Dl_info info;
    return dladdr(caller, &info) && info.dli_fname && std::strstr(info.dli_fname, "libQt5");
}

// Waits at most 2 s for a started thread to pass its started() signal; not
// for a start inside Qt, which may hold what the new thread needs first
// (Qt D-Bus starts its thread while its own instance is being made).
void takeThreadStart(void *thread, bool wait)
{
    ThreadEnd *e = findThreadEnd(thread);
    if (!e)
        return;
    for (int i = 0; wait && i < 2000 && !e->started.load(std::memory_order_relaxed); ++i)
        usleep(1000);
    if (e->started.load(std::memory_order_relaxed))
        __tsan_acquire(thread);
}

// After wait() returned true the start function returns within moments;
// waits at most 2 s for its announcement (none: the thread was not followed).
void takeThreadEnd(void *thread)
{
    ThreadEnd *e = findThreadEnd(thread);
    if (!e)
        return;
    for (int i = 0; i < 2000 && !e->ended.load(std::memory_order_relaxed); ++i)
        usleep(1000);
    if (e->ended.load(std::memory_order_relaxed)) {
        __tsan_acquire(thread);
        e->thread.store(nullptr, std::memory_order_relaxed);
        e->ended.store(false, std::memory_order_relaxed);
    }
}

// QtCore takes its own QMutex objects (each thread's posted-event list, the
// thread pool, QThread's state) by direct calls that never reach the
// definitions below: a queued call that a worker posts is appended under the
// main thread's list lock, taken there and freed, and TSan saw no order. So
// at load the entries of QMutex::lock, tryLock(int) and unlock inside QtCore
// are redirected here. Each locker acquires the mutex's address once it
// holds it, each unlocker releases it first: the order a mutex gives, told
// without its state, because a QBasicMutex locked by Qt's inline path may be
// unlocked through QMutex::unlock. The first instructions of each entry are
// compared byte for byte and moved into a trampoline that then jumps back;
// any other QtCore build is left as it is, with one line on stderr.
struct Entry {
    const char *name;
    size_t moved;                  // whole instructions, at least kJumpSize
    unsigned char expected[15];
};
constexpr size_t kJumpSize = 12;   // movabs $hook, %rax; jmp *%rax
const Entry kLockEntry{"_ZN6QMutex4lockEv", 12,
                       {0x31, 0xc0, 0xba, 0x01, 0x00, 0x00, 0x00, 0xf0, 0x48, 0x0f, 0xb1, 0x17}};
const Entry kTryLockEntry{"_ZN6QMutex7tryLockEi", 12,
                          {0x31, 0xc0, 0xba, 0x01, 0x00, 0x00, 0x00, 0xf0, 0x48, 0x0f, 0xb1, 0x17}};
const Entry kUnlockEntry{"_ZN6QMutex6unlockEv", 15,
                         {0xba, 0x01, 0x00, 0x00, 0x00, 0x31, 0xc9, 0x48, 0x89, 0xd0, 0xf0, 0x48, 0x0f, 0xb1, 0x0f}};

void (*movedLock)(void *) = nullptr;
bool (*movedTryLock)(void *, int) = nullptr;
void (*movedUnlock)(void *) = nullptr;

void lockThenAcquire(void *mutex)
{
    movedLock(mutex);
    __tsan_acquire(mutex);
}

bool tryLockThenAcquire(void *mutex, int timeout)
{
    const bool locked = movedTryLock(mutex, timeout);
    if (locked)
        __tsan_acquire(mutex);
    return locked;
}

void releaseThenUnlock(void *mutex)
{
    __tsan_release(mutex);
    movedUnlock(mutex);
}

// QtCore's code has no shadow memory: these bytes are read and written
// without TSan's checks, and byte by byte so that no intercepted memcpy is
// made of the loop.
__attribute__((no_sanitize_thread)) void copyCode(unsigned char *to, const unsigned char *from, size_t n)
{
    volatile unsigned char *t = to;
    const volatile unsigned char *f = from;
    for (size_t i = 0; i < n; ++i)
        t[i] = f[i];
}

__attribute__((no_sanitize_thread)) bool sameCode(const unsigned char *code, const unsigned char *expected, size_t n)
{
    const volatile unsigned char *c = code;
    for (size_t i = 0; i < n; ++i) {
        if (c[i] != expected[i])
            return false;
    }
    return true;
}

unsigned char *entryOf(const Entry &e)
{
    auto *f = static_cast<unsigned char *>(dlvsym(RTLD_NEXT, e.name, "Qt_5"));
    return f && sameCode(f, e.expected, e.moved) ? f : nullptr;
}

// The moved instructions, then jmp *0(%rip) to the rest of the original:
// no register is touched, the flags of the moved cmpxchg reach the code
// that tests them.
unsigned char *writeTrampoline(unsigned char *at, const Entry &e, unsigned char *original)
{
    unsigned char code[32] = {};
    copyCode(code, original, e.moved);
    unsigned char *p = code + e.moved;
    const unsigned char jmp[6] = {0xff, 0x25, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(p, jmp, sizeof jmp);
    const uint64_t back = reinterpret_cast<uint64_t>(original + e.moved);
    std::memcpy(p + sizeof jmp, &back, sizeof back);
    copyCode(at, code, e.moved + sizeof jmp + sizeof back);
    return at;
}

// %rax is free at a function's entry.
void writeJump(unsigned char *original, const Entry &e, void *hook)
{
    unsigned char code[16];
    code[0] = 0x48;
    code[1] = 0xb8;
    const uint64_t to = reinterpret_cast<uint64_t>(hook);
    std::memcpy(code + 2, &to, sizeof to);
    code[10] = 0xff;
    code[11] = 0xe0;
    for (size_t i = kJumpSize; i < e.moved; ++i)
        code[i] = 0xcc;
    copyCode(original, code, e.moved);
}

bool makeWritable(unsigned char *from, unsigned char *to, int prot)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(from) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(to) + page - 1) & ~(page - 1);
    return mprotect(reinterpret_cast<void *>(begin), end - begin, prot) == 0;
}

__attribute__((constructor)) void redirectQtCoreMutex()
{
    if (!dlvsym(RTLD_NEXT, kLockEntry.name, "Qt_5"))
        return;  // not a Qt program
    unsigned char *lock = entryOf(kLockEntry);
    unsigned char *tryLock = entryOf(kTryLockEntry);
    unsigned char *unlock = entryOf(kUnlockEntry);
    if (!lock || !tryLock || !unlock) {
        std::fprintf(stderr, "QtSyncForTsan: QtCore's QMutex entries are not the known ones; QtCore's own locks stay unseen\n");
        return;
    }
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return;
    unsigned char *code = static_cast<unsigned char *>(page);
    movedLock = reinterpret_cast<void (*)(void *)>(writeTrampoline(code, kLockEntry, lock));
    movedTryLock = reinterpret_cast<bool (*)(void *, int)>(writeTrampoline(code + 64, kTryLockEntry, tryLock));
    movedUnlock = reinterpret_cast<void (*)(void *)>(writeTrampoline(code + 128, kUnlockEntry, unlock));
    unsigned char *low = std::min({lock, tryLock, unlock});
    unsigned char *high = std::max({lock, tryLock, unlock}) + 16;
    if (!makeWritable(low, high, PROT_READ | PROT_WRITE | PROT_EXEC)) {
        std::fprintf(stderr, "QtSyncForTsan: QtCore's code cannot be changed; QtCore's own locks stay unseen\n");
        return;
    }
    writeJump(lock, kLockEntry, reinterpret_cast<void *>(lockThenAcquire));
    writeJump(tryLock, kTryLockEntry, reinterpret_cast<void *>(tryLockThenAcquire));
    writeJump(unlock, kUnlockEntry, reinterpret_cast<void *>(releaseThenUnlock));
    makeWritable(low, high, PROT_READ | PROT_EXEC);
}

} // namespace

extern "C" {

// void QMutex::lock()
void _ZN6QMutex4lockEv(void *self)
{
    static auto f = real<void (*)(void *)>("_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(self, kFlags);
    f(self);
    __tsan_mutex_post_lock(self, kFlags, 0);
}

// bool QMutex::tryLock(int timeout)
bool _ZN6QMutex7tryLockEi(void *self, int timeout)
{
    static auto f = real<bool (*)(void *, int)>("_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(self, kFlags | __tsan_mutex_try_lock);
    const bool locked = f(self, timeout);
    __tsan_mutex_post_lock(self, kFlags | __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
    return locked;
}

// void QMutex::unlock()
void _ZN6QMutex6unlockEv(void *self)
{
    static auto f = real<void (*)(void *)>("_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(self, 0);
    f(self);
    __tsan_mutex_post_unlock(self, 0);
}

// bool QWaitCondition::wait(QMutex *, QDeadlineTimer)
bool _ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(void *self, void *mutex, DeadlineTimer deadline)
{
    static auto f = real<bool (*)(void *, void *, DeadlineTimer)>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    announceUnlockForWait(mutex);
    const bool woken = f(self, mutex, deadline);
    announceRelockAfterWait(mutex);
    return woken;
}

// bool QWaitCondition::wait(QMutex *, unsigned long)
bool _ZN14QWaitCondition4waitEP6QMutexm(void *self, void *mutex, unsigned long ms)
{
    static auto f = real<bool (*)(void *, void *, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    announceUnlockForWait(mutex);
    const bool woken = f(self, mutex, ms);
    announceRelockAfterWait(mutex);
    return woken;
}

// int QMetaType::type(const char *)
int _ZN9QMetaType4typeEPKc(const char *name)
{
    static auto f = real<int (*)(const char *)>(
        "_ZN9QMetaType4typeEPKc");
    return registryCall(f, kRead, name);
}

// int QMetaType::type(const QByteArray &)
int _ZN9QMetaType4typeERK10QByteArray(const void *name)
{
    static auto f = real<int (*)(const void *)>(
        "_ZN9QMetaType4typeERK10QByteArray");
    return registryCall(f, kRead, name);
}

// const char *QMetaType::typeName(int)
const char *_ZN9QMetaType8typeNameEi(int type)
{
    static auto f = real<const char * (*)(int)>(
        "_ZN9QMetaType8typeNameEi");
    return registryCall(f, kRead, type);
}

// int QMetaType::registerNormalizedType(const QByteArray &, Destructor, Constructor, int, TypeFlags, const QMetaObject *)
int _ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_S3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject(
    const void *name, void *destructor, void *constructor, int size, int flags, const void *metaObject)
{
    static auto f = real<int (*)(const void *, void *, void *, int, int, const void *)>(
        "_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_S3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject");
    return registryCall(f, kWrite, name, destructor, constructor, size, flags, metaObject);
}

// int QMetaType::registerNormalizedType(const QByteArray &, Deleter, Creator, Destructor, Constructor, int,
//                                       TypeFlags, const QMetaObject *)
int _ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_PKvES5_PFS3_S3_S7_Ei6QFlagsINS_8TypeFlagEEPK11QMetaObject(
    const void *name, void *deleter, void *creator, void *destructor, void *constructor, int size, int flags,
    const void *metaObject)
{
    static auto f = real<int (*)(const void *, void *, void *, void *, void *, int, int, const void *)>(
        "_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_PKvES5_PFS3_S3_S7_Ei6QFlagsINS_8TypeFlagEEPK11QMetaObject");
    return registryCall(f, kWrite, name, deleter, creator, destructor, constructor, size, flags, metaObject);
}

// int QMetaType::registerNormalizedType(const QByteArray &, TypedDestructor, TypedConstructor, int, TypeFlags,
//                                       const QMetaObject *)
int _ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFviPvEPFS3_iS3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject(
    const void *name, void *destructor, void *constructor, int size, int flags, const void *metaObject)
{
    static auto f = real<int (*)(const void *, void *, void *, int, int, const void *)>(
        "_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFviPvEPFS3_iS3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject");
    return registryCall(f, kWrite, name, destructor, constructor, size, flags, metaObject);
}

// int QMetaType::registerType(const char *, Deleter, Creator)
int _ZN9QMetaType12registerTypeEPKcPFvPvEPFS2_PKvE(const char *name, void *deleter, void *creator)
{
    static auto f = real<int (*)(const char *, void *, void *)>(
        "_ZN9QMetaType12registerTypeEPKcPFvPvEPFS2_PKvE");
    return registryCall(f, kWrite, name, deleter, creator);
}

// int QMetaType::registerType(const char *, Deleter, Creator, Destructor, Constructor, int, TypeFlags,
//                             const QMetaObject *)
int _ZN9QMetaType12registerTypeEPKcPFvPvEPFS2_PKvES4_PFS2_S2_S6_Ei6QFlagsINS_8TypeFlagEEPK11QMetaObject(
    const char *name, void *deleter, void *creator, void *destructor, void *constructor, int size, int flags,
    const void *metaObject)
{
    static auto f = real<int (*)(const char *, void *, void *, void *, void *, int, int, const void *)>(
        "_ZN9QMetaType12registerTypeEPKcPFvPvEPFS2_PKvES4_PFS2_S2_S6_Ei6QFlagsINS_8TypeFlagEEPK11QMetaObject");
    return registryCall(f, kWrite, name, deleter, creator, destructor, constructor, size, flags, metaObject);
}

// int QMetaType::registerType(const char *, TypedDestructor, TypedConstructor, int, TypeFlags, const QMetaObject *)
int _ZN9QMetaType12registerTypeEPKcPFviPvEPFS2_iS2_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject(
    const char *name, void *destructor, void *constructor, int size, int flags, const void *metaObject)
{
    static auto f = real<int (*)(const char *, void *, void *, int, int, const void *)>(
        "_ZN9QMetaType12registerTypeEPKcPFviPvEPFS2_iS2_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject");
    return registryCall(f, kWrite, name, destructor, constructor, size, flags, metaObject);
}

// int QMetaType::registerTypedef(const char *, int)
int _ZN9QMetaType15registerTypedefEPKci(const char *name, int aliasId)
{
    static auto f = real<int (*)(const char *, int)>(
        "_ZN9QMetaType15registerTypedefEPKci");
    return registryCall(f, kWrite, name, aliasId);
}

// int QMetaType::registerNormalizedTypedef(const QByteArray &, int)
int _ZN9QMetaType25registerNormalizedTypedefERK10QByteArrayi(const void *name, int aliasId)
{
    static auto f = real<int (*)(const void *, int)>(
        "_ZN9QMetaType25registerNormalizedTypedefERK10QByteArrayi");
    return registryCall(f, kWrite, name, aliasId);
}

// bool QMetaType::unregisterType(int)
bool _ZN9QMetaType14unregisterTypeEi(int type)
{
    static auto f = real<bool (*)(int)>(
        "_ZN9QMetaType14unregisterTypeEi");
    return registryCall(f, kWrite, type);
}

// void QThreadPool::start(std::function<void()>, int)
// Qt Gui converts and scales large images in pieces on the global thread
// pool and waits on a semaphore until all are done. The pool's hand-off
// happens under QtCore's own lock, so every piece is reported against the
// thread that queued it. Here each piece runs on the calling thread, as Qt
// itself does when it is called from a pool thread: the same result, and
// nothing of ours runs on the pool (it is the only caller of this function).
// The std::function arrives by reference to the caller's copy, which the
// caller destroys.
void _ZN11QThreadPool5startESt8functionIFvvEEi(void *, std::function<void()> *functionToRun, int)
{
    if (*functionToRun)
        (*functionToRun)();
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*routine)(void *), void *arg)
{
    static auto f = reinterpret_cast<int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)>(
        dlsym(RTLD_NEXT, "pthread_create"));
    if (!arg || !calledFromQtCore(__builtin_return_address(0)))
        return f(thread, attr, routine, arg);
    followThread(arg);
    auto *call = new StartCall{routine, arg};
    const int rc = f(thread, attr, startAndAnnounceEnd, call);
    if (rc != 0)
        delete call;
    return rc;
}

int pthread_setcancelstate(int state, int *oldState)
{
    static auto f = reinterpret_cast<int (*)(int, int *)>(dlsym(RTLD_NEXT, "pthread_setcancelstate"));
    void *thread = startToAnnounce;
    if (thread && state == PTHREAD_CANCEL_ENABLE) {
        startToAnnounce = nullptr;
        __tsan_release(thread);
        if (ThreadEnd *e = findThreadEnd(thread))
            e->started.store(true, std::memory_order_relaxed);
    }
    return f(state, oldState);
}

// void QThread::start(QThread::Priority)
void _ZN7QThread5startENS_8PriorityE(void *self, int priority)
{
    static auto f = real<void (*)(void *, int)>("_ZN7QThread5startENS_8PriorityE");
    f(self, priority);
    takeThreadStart(self, !calledFromQt(__builtin_return_address(0)));
}

// bool QThread::wait(QDeadlineTimer)
bool _ZN7QThread4waitE14QDeadlineTimer(void *self, DeadlineTimer deadline)
{
    static auto f = real<bool (*)(void *, DeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = f(self, deadline);
    if (ended)
        takeThreadEnd(self);
    return ended;
}

// bool QThread::wait(unsigned long)
bool _ZN7QThread4waitEm(void *self, unsigned long ms)
{
    static auto f = real<bool (*)(void *, unsigned long)>("_ZN7QThread4waitEm");
    const bool ended = f(self, ms);
    if (ended)
        takeThreadEnd(self);
    return ended;
}

// A thread's glib main context (Qt's event dispatcher on glib) gets its
// wakeup descriptor when g_main_context_new makes it; another thread that
// posts an event to that thread's objects writes to the descriptor
// (g_main_context_wakeup). It can only hold the context after it was made,
// handed over by QtCore's atomics, which TSan does not see: so the maker
// releases the context's address once it is made and every waker acquires
// it first.
void *g_main_context_new()
{
    static auto f = reinterpret_cast<void *(*)()>(dlsym(RTLD_NEXT, "g_main_context_new"));
    void *context = f();
    if (context)
        __tsan_release(context);
    return context;
}

void g_main_context_wakeup(void *context)
{
    static auto f = reinterpret_cast<void (*)(void *)>(dlsym(RTLD_NEXT, "g_main_context_wakeup"));
    if (context)
        __tsan_acquire(context);
    f(context);
}

} // extern "C"
