#include "DesktopEntry.h"

#include "platform/readfile/RegularFile.h"

#include <QFile>
#include <QFileInfo>

namespace platform {

namespace {

// The key file's own escapes (\s \n \t \r \\) of a string value.
QString unescapeValue(const QString &v)
{
    QString out;
    for (int i = 0; i < v.size(); ++i) {
        const QChar c = v.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= v.size()) {
            out += c;
            continue;
        }
        const QChar e = v.at(++i);
        switch (e.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default: out += QLatin1Char('\\'); out += e; break;
        }
    }
    return out;
}

// Splits an Exec value into words: blanks separate, double quotes group, and
// inside quotes a backslash keeps the next ", `, $ or \.
bool splitExec(const QString &exec, QStringList &words)
{
    QString word;
    bool inWord = false, quoted = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size()
                       && QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
                word += exec.at(++i);
            } else {
                word += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inWord = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted)
        return false;
    if (inWord)
        words << word;
    return true;
}

// A word's placeholders: %% is a percent sign; a word that is only a file or
// URL placeholder goes (nothing is opened with the program); the others are dropped.
bool expandWord(const QString &word, QString &out)
{
    static const QString whole = QStringLiteral("fFuUdDnNvmick");
    if (word.size() == 2 && word.at(0) == QLatin1Char('%') && whole.contains(word.at(1)))
        return false;
    out.clear();
    for (int i = 0; i < word.size(); ++i) {
        const QChar c = word.at(i);
        if (c == QLatin1Char('%') && i + 1 < word.size()) {
            const QChar f = word.at(++i);
            if (f == QLatin1Char('%'))
                out += QLatin1Char('%');
            continue;
        }
        out += c;
    }
    return true;
}

} // namespace

bool isDesktopEntryFile(const QString &path)
{
    return path.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive);
}

bool desktopEntryCommand(const QString &path, DesktopCommand &out, QString &error)
{
    out = DesktopCommand();
    QFile f(path);
    // Only a plain file, told on the opened file: a pipe under an entry's
    // name would hold the reader.
    QString why;
    if (openRegularFileForReading(f, why) != OpenRegular::Opened) {
        error = QStringLiteral("the entry cannot be read");
        return false;
    }
    // Entries are small; a bound keeps a hostile one from taking memory.
    const QString text = QString::fromUtf8(f.read(256 * 1024));
    QString exec, type, terminal, workDir;
    bool inMain = false;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain || line.startsWith(QLatin1Char('#')))
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = unescapeValue(line.mid(eq + 1).trimmed());
        if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("Type"))
            type = value;
        else if (key == QLatin1String("Terminal"))
            terminal = value;
        else if (key == QLatin1String("Path"))
            workDir = value;
    }
    if (type != QLatin1String("Application")) {
        error = QStringLiteral("the entry is not an application");
        return false;
    }
    if (terminal == QLatin1String("true")) {
        error = QStringLiteral("the entry runs in a terminal");
        return false;
    }
    QStringList words;
    if (exec.isEmpty() || !splitExec(exec, words)) {
        error = QStringLiteral("the entry has no usable Exec line");
        return false;
    }
    QStringList expanded;
    for (const QString &w : words) {
        QString e;
        if (expandWord(w, e))
            expanded << e;
    }
    if (expanded.isEmpty() || expanded.first().isEmpty()) {
        error = QStringLiteral("the entry has no usable Exec line");
        return false;
    }
    out.program = expanded.takeFirst();
    out.arguments = expanded;
    out.workingDirectory = workDir;
    return true;
}

} // namespace platform
