// The script an interpreter process runs. Qt's file road, no X11 here.
#include "ProcessScript.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <iterator>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/readfile/ReadFile.h"
#include "platform/readfile/RegularFile.h"

namespace platform {
namespace {

// A /proc file of another user's process: bounded, as it may make its
// command line as large as it likes.
std::string readProcFile(const std::string &path)
{
    std::string bytes;
    std::string reason;
    readfile::readRegular(path, 4u << 20, bytes, reason);
    return bytes;
}

std::string baseName(const std::string &path)
{
    const auto pos = path.find_last_of('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// The first line of a plain file (at most 256 bytes), read through the one
// road for outside files: a pipe or device at the name is not waited on.
std::string firstLineOf(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    QString reason;
    if (openRegularFileForReading(file, reason) != OpenRegular::Opened)
        return std::string();
    const QByteArray head = file.read(256);
    const int nl = head.indexOf('\n');
    return (nl < 0 ? head : head.left(nl)).toStdString();
}

// The program that a "#!" line names: its interpreter, or for "env" the
// program env runs; empty when the line is none.
std::string shebangProgram(const std::string &line)
{
    if (line.rfind("#!", 0) != 0)
        return std::string();
    std::istringstream words(line.substr(2));
    std::string word;
    words >> word;
    if (baseName(word) != "env")
        return baseName(word);
    while (words >> word) {
        if (!word.empty() && word[0] != '-' && word.find('=') == std::string::npos)
            return baseName(word);
    }
    return std::string();
}

// The options that give an interpreter its program on the command line
// ("perl -e ...", "node --eval ..."): no script file runs then.
bool programOnCommandLine(const std::string &image, const std::string &option)
{
    static const struct {
        const char *family;
        const char *options[4];
    } inline_[] = {
        {"perl", {"-e", "-E"}},
        {"ruby", {"-e"}},
        {"node", {"-e", "--eval", "-p", "--print"}},
        {"php", {"-r"}},
    };
    for (const auto &f : inline_) {
        if (image.rfind(f.family, 0) != 0)
            continue;
        for (const char *o : f.options)
            if (o && option == o)
                return true;
    }
    return false;
}

} // namespace

// Programs that run a script file given as their first plain argument.
bool isScriptInterpreter(const std::string &name)
{
    static const char *const exact[] = {"sh", "dash", "bash", "zsh", "ksh", "mksh", "fish", "csh", "tcsh", "node", "nodejs"};
    for (const char *e : exact)
        if (name == e)
            return true;
    static const char *const families[] = {"python", "perl", "ruby", "lua", "php", "tclsh", "wish"};
    // A family name with a version ("python3.11", "lua5.4"), not any program
    // whose name starts alike ("rubyripper", "luakit").
    for (const char *f : families) {
        const std::string family(f);
        if (name.rfind(family, 0) == 0
            && name.find_first_not_of("0123456789.", family.size()) == std::string::npos)
            return true;
    }
    return false;
}

std::string scriptArgument(const std::string &interpreter, const std::vector<std::string> &args)
{
    const std::string &image = interpreter;
    const bool python = image.rfind("python", 0) == 0;
    // A lone "-" ends a shell's options (the script file follows); to the
    // other interpreters it is their program, read from standard input.
    static const char *const shells[] = {"sh", "dash", "bash", "zsh", "ksh", "mksh"};
    bool shell = false;
    for (const char *s : shells)
        shell = shell || image == s;
    for (size_t i = 0; i < args.size(); ++i) {
        // The end of the options: the next word is the script, whatever it
        // looks like.
        if (args[i] == "--" || (shell && args[i] == "-"))
            return i + 1 < args.size() ? args[i + 1] : std::string();
        // The program from standard input ("python3 - x.py"): the words
        // after it are its arguments, not a script it runs.
        if (args[i] == "-")
            return std::string();
        // Options that take the next word ("python3 -W ignore x.py"); a
        // command or module given instead of a script names no file.
        if (python && (args[i] == "-W" || args[i] == "-X")) {
            ++i;
            continue;
        }
        if (python && (args[i] == "-c" || args[i] == "-m"))
            return std::string();
        // A shell's command text or commands from standard input; another
        // interpreter's program on its command line.
        if (shell && (args[i] == "-c" || args[i] == "-s"))
            return std::string();
        if (programOnCommandLine(image, args[i]))
            return std::string();
        if (args[i].empty() || args[i][0] == '-')
            continue;
        return args[i];
    }
    return std::string();
}

// A script that an interpreter process runs: its first argument that is
// not an option, as a full path, when it names a plain file and the process
// is an interpreter or the one the file's "#!" line names ("python3" for
// python3.11). An editor with a script open is neither.
std::string scriptOfProcess(const std::string &proc, const std::string &imagePath)
{
    const std::string args = readProcFile(proc + "/cmdline");
    std::vector<std::string> argv;
    for (size_t start = 0; start < args.size();) {
        size_t end = args.find('\0', start);
        if (end == std::string::npos)
            end = args.size();
        argv.push_back(args.substr(start, end - start));
        start = end + 1;
    }
    const std::string image = baseName(imagePath);
    std::string arg;
    if (image == "java") {
        for (size_t i = 1; i < argv.size(); ++i) {
            // "java -Xmx64m -jar Game.jar": the jar is the program.
            if (argv[i] == "-jar" && i + 1 < argv.size())
                arg = argv[i + 1];
            if (argv[i] == "-jar" || argv[i].empty() || argv[i][0] == '-')
                continue;
            break;  // a class name: no file
        }
    } else if (!argv.empty()) {
        arg = scriptArgument(image, std::vector<std::string>(argv.begin() + 1, argv.end()));
    }
    if (arg.empty())
        return std::string();
    std::string path = arg;
    if (path[0] != '/') {
        char cwd[4096];
        const ssize_t n = ::readlink((proc + "/cwd").c_str(), cwd, sizeof(cwd) - 1);
        if (n <= 0)
            return std::string();
        path = std::string(cwd, size_t(n)) + "/" + path;
    }
    const std::string named = image == "java" ? std::string() : shebangProgram(firstLineOf(path));
    const bool runsIt = image == "java" || isScriptInterpreter(image) || (!named.empty() && image.rfind(named, 0) == 0);
    if (!runsIt)
        return std::string();
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::string();
    return path;
}

} // namespace platform
