/*
 * Collects process-level tools the tests share: Qt log capture, a file-size limit, lock probing,
 * cgroup freezing, forked children in a pid namespace or under a process limit, and polling with
 * the event loop running. Most wrap a change to system state in an object whose destructor undoes
 * it, so a test leaves the process as it found it. Every LogCapture shares one file-static list of
 * lines behind a mutex.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sched.h>
#include <cstdint>
#include <vector>

namespace testsupport {
namespace {
// A Qt message handler is a plain function with no object to reach, so the lines live here; the
// lock covers messages logged from other threads.
QMutex g_lock;
QStringList g_lines;
void handler(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    QMutexLocker l(&g_lock);
    g_lines.append(msg);
}
} // namespace

// Clearing first drops the lines of an earlier capture; a nested capture shares and clears this
// same list.
LogCapture::LogCapture()
{
    clear();
    m_previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker l(&g_lock);
    return g_lines;
}

bool LogCapture::contains(const QString &text) const
{
    return count(text) > 0;
}

int LogCapture::count(const QString &text) const
{
    QMutexLocker l(&g_lock);
    int n = 0;
    for (const QString &line : g_lines)
        if (line.contains(text))
            ++n;
    return n;
}

void LogCapture::clear()
{
    QMutexLocker l(&g_lock);
    g_lines.clear();
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    m_oldCurrent = limit.rlim_cur;
    // Ignoring SIGXFSZ makes an over-limit write fail with EFBIG instead of ending the process.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes, so the destructor can restore the old value without privilege.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(m_oldCurrent);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_oldHandler);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    // Missing parent folders are made first; the result is true only when write() reports every
    // byte.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

bool waitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return false;
        // Each round runs events for up to 10 ms so that queued signals and timers can change what
        // cond watches, then sleeps 2 ms to give other threads the core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

bool waitUntilSettled(const std::function<bool()> &quiet, int timeoutMs)
{
    int inARow = 0;
    return waitUntil([&] {
        // Any busy look resets the run, e.g. quiet, quiet, busy, quiet still needs two more quiet
        // looks.
        inARow = quiet() ? inARow + 1 : 0;
        return inARow >= 3;
    }, timeoutMs);
}

QByteArray startPrivateXvfb(QProcess &xvfb, const QStringList &extraArgs)
{
    // -displayfd 1 makes the server write its display number on standard output once it is ready,
    // so no number has to be picked ahead.
    xvfb.start(QStringLiteral("Xvfb"),
               QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp")}
                   + extraArgs);
    if (!xvfb.waitForStarted(kChildStartMs))
        return QByteArray();
    QByteArray out;
    waitUntil([&] {
        xvfb.waitForReadyRead(100);
        out += xvfb.readAllStandardOutput();
        // Stops at the first full line, or when the server exits before writing one.
        return out.contains('\n') || xvfb.state() != QProcess::Running;
    }, kChildStartMs);
    if (!out.contains('\n'))
        return QByteArray();
    // E.g. the output "12\n" becomes ":12".
    return ":" + out.trimmed();
}

long long threadSwitches(pid_t pid, const std::string &name, bool voluntaryOnly)
{
    const std::string tasks = "/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/task";
    DIR *d = ::opendir(tasks.c_str());
    if (!d)
        return -1;
    // Stays -1 until some thread's name matches; the first match raises it to 0, and each matching
    // thread then adds its switch counts.
    long long found = -1;
    while (dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + e->d_name;
        std::ifstream comm(task + "/comm");
        std::string line;
        if (!std::getline(comm, line) || line != name)
            continue;
        std::ifstream status(task + "/status");
        found = std::max(found, 0LL);
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0
                || (!voluntaryOnly && line.rfind("nonvoluntary_ctxt_switches:", 0) == 0))
                found += std::stoll(line.substr(line.find(':') + 1));
    }
    ::closedir(d);
    return found;
}

bool seenStopped(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WUNTRACED reports a stopped child and WNOHANG keeps each look from blocking, so the 30 s
        // deadline holds.
        if (::waitpid(pid, &status, WUNTRACED | WNOHANG) == pid && WIFSTOPPED(status))
            return true;
        ::usleep(1000);
    }
    return false;
}

bool firstBytesLocked(const std::string &path, off_t bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = bytes;
    // F_OFD_GETLK asks whether a write lock over the range could be placed; a lock held elsewhere,
    // read or write, comes back in probe with a type other than F_UNLCK.
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

namespace {
bool writeText(const std::string &path, const std::string &text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The result is true only when a single write takes the whole text and the close succeeds.
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && ok;
}

std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}
} // namespace

FrozenGroup::FrozenGroup(Kind kind)
    : m_kind(kind)
{
    // The v2 tree may sit at the root or under unified; the first root that accepts a new group
    // with a writable control file is used.
    const std::vector<std::string> roots = kind == Unified
                                               ? std::vector<std::string>{"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}
                                               : std::vector<std::string>{"/sys/fs/cgroup/freezer"};
    const char *control = kind == Unified ? "cgroup.freeze" : "freezer.state";
    for (const std::string &root : roots) {
        // The name carries the pid and the low bits of this object's address, so groups made by
        // different objects or test processes get different names.
        const std::string path = root + "/orvanta-test-" + std::to_string(::getpid()) + "-"
                                 + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xffff);
        if (::mkdir(path.c_str(), 0755) != 0)
            continue;
        // A group that can be made but whose control file is not writable is removed again, and
        // the next root is tried.
        if (::access((path + "/" + control).c_str(), W_OK) == 0) {
            m_path = path;
            return;
        }
        ::rmdir(path.c_str());
    }
    m_why = kind == Unified ? "no writable cgroup v2 tree with a freezer (at /sys/fs/cgroup or /sys/fs/cgroup/unified)"
                            : "no writable cgroup v1 freezer at /sys/fs/cgroup/freezer";
}

FrozenGroup::~FrozenGroup()
{
    if (m_path.empty())
        return;
    // Thawing first lets its processes, once killed, leave the group so that the rmdir below can
    // succeed.
    thaw();
    // Its processes may take a moment to leave once killed.
    for (int i = 0; i < 3000 && ::rmdir(m_path.c_str()) != 0 && errno == EBUSY; ++i)
        ::usleep(1000);
}

bool FrozenGroup::add(pid_t pid)
{
    // Writing a pid to cgroup.procs moves that process into the group, in either kind of tree.
    return ready() && writeText(m_path + "/cgroup.procs", std::to_string(pid));
}

bool FrozenGroup::freeze()
{
    if (!ready() || !writeText(m_path + (m_kind == Unified ? "/cgroup.freeze" : "/freezer.state"),
                               m_kind == Unified ? "1" : "FROZEN"))
        return false;
    // The write only requests the freeze, so this polls until cgroup.events shows "frozen 1" (v2)
    // or freezer.state begins with FROZEN (v1).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const bool frozen = m_kind == Unified
                                ? readText(m_path + "/cgroup.events").find("frozen 1") != std::string::npos
                                : readText(m_path + "/freezer.state").compare(0, 6, "FROZEN") == 0;
        if (frozen)
            return true;
        ::usleep(1000);
    }
    return false;
}

void FrozenGroup::thaw()
{
    if (ready())
        writeText(m_path + (m_kind == Unified ? "/cgroup.freeze" : "/freezer.state"),
                  m_kind == Unified ? "0" : "THAWED");
}

int inOwnPidNamespace(const std::function<int()> &body, std::string &why)
{
    int report[2];
    if (::pipe(report) != 0) {
        why = "no pipe";
        return -1;
    }
    // Two forks are needed: unshare(CLONE_NEWPID) puts only the caller's later children into the
    // new namespace, so the grandchild becomes its first process.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (::unshare(CLONE_NEWPID) != 0) {
            const char no = 'n';
            (void)!::write(report[1], &no, 1);
            ::_exit(125);
        }
        const pid_t first = ::fork();
        if (first == 0) {
            const char yes = 'y';
            (void)!::write(report[1], &yes, 1);
            ::_exit(body());
        }
        // The middle process passes on the grandchild's exit code, or 126 when it did not exit
        // normally.
        int status = 0;
        ::waitpid(first, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
    }
    ::close(report[1]);
    char answer = 0;
    // Reading zero bytes, as when the child ends without writing, counts as no namespace.
    const bool told = ::read(report[0], &answer, 1) == 1;
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!told || answer != 'y') {
        why = "the kernel gives this test no pid namespace of its own (unshare CLONE_NEWPID)";
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QString sourceDir()
{
    // An unset or empty variable falls back to the working directory.
    const QString s = qEnvironmentVariable("ORVANTA_TEST_SOURCE_DIR");
    return s.isEmpty() ? QDir::currentPath() : s;
}

QString binDir()
{
    const QString s = qEnvironmentVariable("ORVANTA_BIN_DIR");
    return s.isEmpty() ? QCoreApplication::applicationDirPath() : s;
}

} // namespace testsupport

namespace testsupport {

namespace {
// Sets or clears the immutable flag of a file; false where it cannot.
bool setImmutable(const QString &file, bool on)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // Only the immutable bit changes; any other flags on the file are written back as they were
    // read.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}
} // namespace

Unremovable::Unremovable(const QString &file) : m_file(file)
{
    // A user cannot remove an entry from a folder it cannot write, so the folder becomes 0555;
    // root ignores that, so the file's immutable flag is used instead.
    if (::geteuid() != 0)
        m_ok = ::chmod(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), 0555) == 0;
    else
        m_ok = setImmutable(file, true);
}

Unremovable::~Unremovable()
{
    // Only what the constructor managed to set is undone, and the folder goes back to 0755 rather
    // than to its earlier mode.
    if (!m_ok)
        return;
    if (::geteuid() != 0)
        ::chmod(QFile::encodeName(QFileInfo(m_file).absolutePath()).constData(), 0755);
    else
        setImmutable(m_file, false);
}

const char kCannotLimit[] = "cannot limit";

std::string inAChildWithoutThreads(const std::function<std::string()> &checks)
{
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        // The process limit does not hold for root: the child is nobody then.
        const struct rlimit none = {0, 0};
        std::string failed = kCannotLimit;
        // The group changes before the user because after setuid the process may no longer change
        // its group; if either change or the limit fails, the report is kCannotLimit and the
        // checks never run.
        if ((::getuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0)) && ::setrlimit(RLIMIT_NPROC, &none) == 0)
            failed = checks();
        (void)!::write(out[1], failed.data(), failed.size());
        ::_exit(0);
    }
    ::close(out[1]);
    if (child < 0) {
        ::close(out[0]);
        return "no child";
    }
    std::string failed;
    char buffer[512];
    // Reads until end of file, which comes when the child's write end closes at its exit; EINTR
    // retries, and any other error stops the read.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            failed.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ends by a signal, e.g. inside checks, has its raw wait status added after
    // whatever it wrote.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failed += " the child ended with status " + std::to_string(status);
    return failed;
}

} // namespace testsupport
