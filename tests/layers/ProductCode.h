#pragma once
// What the structural rules read: the files of the four programs' code, a
// line of code without its comment (and without its string literals), and
// the rules that name a road by a pattern, with the files allowed to take it.
#include "TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>

namespace layers {

inline const char *const kProductFolders[] = {"orvanta", "platform", "apo_sonvexv2_service", "glimdll", "vr4172"};

inline QStringList productFolders()
{
    QStringList out;
    for (const char *folder : kProductFolders)
        out << QLatin1String(folder);
    return out;
}

inline const QStringList kCode = {"*.h", "*.hpp", "*.cpp", "*.c"};
inline const QStringList kCodeAndScripts = {"*.h", "*.hpp", "*.cpp", "*.c", "*.qml", "*.js"};

// A file as the rules read it: its path from the source folder and its text.
struct SourceFile {
    QString rel;
    QString text;
};

// The files under `folders` (from the source folder) whose names match
// `names` (every file when empty) and that `keep` keeps, read whole; a file
// that cannot be read fails the test.
inline QList<SourceFile> sourceFiles(const QStringList &folders, const QStringList &names,
                                     const std::function<bool(const QString &rel)> &keep = {})
{
    const QString root = testsupport::sourceDir();
    QList<SourceFile> out;
    for (const QString &folder : folders) {
        QDirIterator it(root + QLatin1Char('/') + folder, names, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = path.mid(root.size() + 1);
            if (keep && !keep(rel))
                continue;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                ADD_FAILURE() << rel.toStdString() << " cannot be read";
                continue;
            }
            out.append({rel, QString::fromUtf8(f.readAll())});
        }
    }
    return out;
}

// A file a rule does not read, with the reason.
struct Exempt {
    const char *file;  // relative to the source folder
    const char *why;
};

// Keeps every file but the exempt ones.
template <size_t N>
std::function<bool(const QString &rel)> allBut(const Exempt (&exempt)[N])
{
    return [&exempt](const QString &rel) {
        return std::none_of(std::begin(exempt), std::end(exempt),
                            [&](const Exempt &e) { return rel == QLatin1String(e.file); });
    };
}

// The lines of the file on which `roadOf` names a road, as "file:line: road".
inline QStringList roadsOnLines(const SourceFile &f, const std::function<QString(const QString &line)> &roadOf)
{
    QStringList found;
    const QStringList lines = f.text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        const QString road = roadOf(lines[n]);
        if (!road.isEmpty())
            found << QStringLiteral("%1:%2: %3").arg(f.rel).arg(n + 1).arg(road);
    }
    return found;
}

// The number (from 1) of the line of `text` that holds position `at`.
inline int lineAt(const QString &text, int at)
{
    return int(text.leftRef(at).count(QLatin1Char('\n'))) + 1;
}

inline const QRegularExpression &stringLiteral()
{
    static const QRegularExpression strings(QStringLiteral(R"("(\\.|[^"\\])*")"));
    return strings;
}

// The line without its "//" comment; a "//" in a string literal is no comment.
inline QString withoutComment(const QString &line)
{
    QString outsideStrings = line;
    for (auto it = stringLiteral().globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        outsideStrings.replace(m.capturedStart(), m.capturedLength(), QString(m.capturedLength(), QLatin1Char('"')));
    }
    const int comment = outsideStrings.indexOf(QLatin1String("//"));
    return comment >= 0 ? line.left(comment) : line;
}

// Each line of the text without its comment: lines and their numbers stay.
inline QString withoutComments(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = withoutComment(line);
    return lines.join(QLatin1Char('\n'));
}

// Comments and string literals call nothing.
inline QString codeOnly(const QString &line)
{
    QString out = withoutComment(line);
    out.replace(stringLiteral(), QStringLiteral("\"\""));
    return out;
}

// A road to something, told by a pattern.
struct Rule {
    const char *name;
    const char *pattern;
};

// Where a rule matched: the line its match starts on, and the rule's name.
struct Match {
    int line;
    const char *rule;
};

// The rules, compiled once, run on a whole file's code (comments and string
// literals left out): a call may span lines.
class Rules
{
public:
    template <size_t N>
    explicit Rules(const Rule (&rules)[N], QRegularExpression::PatternOptions options = {})
    {
        for (const Rule &r : rules)
            m_rules.append({r.name, QRegularExpression(QLatin1String(r.pattern), options)});
    }

    QList<Match> in(const QString &text) const
    {
        QString code;
        QList<int> lineStarts;
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            lineStarts.append(code.size());
            code += codeOnly(line) + QLatin1Char('\n');
        }
        QList<Match> out;
        for (const auto &r : m_rules)
            for (auto it = r.second.globalMatch(code); it.hasNext();) {
                const int at = it.next().capturedStart();
                out.append({int(std::upper_bound(lineStarts.begin(), lineStarts.end(), at) - lineStarts.begin()),
                            r.first});
            }
        return out;
    }

private:
    QList<QPair<const char *, QRegularExpression>> m_rules;
};

// A file that may take a road, with the reason. With `at`, only where the
// line the road starts on holds that text (the one call that may): another
// such call added to the file is not let through by this leave.
struct Allowed {
    const char *file;  // relative to the source folder
    const char *rule;
    const char *why;
    const char *at = nullptr;
};

// Line n (from 1) of text.
inline QString lineOf(const QString &text, int n)
{
    return text.section(QLatin1Char('\n'), n - 1, n - 1);
}

template <size_t N>
bool isAllowed(const Allowed (&list)[N], const QString &file, const char *rule, const QString &line = QString())
{
    return std::any_of(std::begin(list), std::end(list), [&](const Allowed &a) {
        return file == QLatin1String(a.file) && qstrcmp(rule, a.rule) == 0
               && (!a.at || line.contains(QLatin1String(a.at)));
    });
}

// Every product file that takes one of the rules' roads without leave,
// as "file:line: rule".
template <size_t N>
QStringList unallowedMatches(const Rules &rules, const Allowed (&allowed)[N], int *scanned)
{
    QStringList found;
    for (const SourceFile &f : sourceFiles(productFolders(), {"*.h", "*.cpp", "*.c"})) {
        ++*scanned;
        for (const Match &m : rules.in(f.text))
            if (!isAllowed(allowed, f.rel, m.rule, lineOf(f.text, m.line)))
                found << QStringLiteral("%1:%2: %3").arg(f.rel).arg(m.line).arg(QLatin1String(m.rule));
    }
    return found;
}

// The leaves that no longer name a road the file takes, with their reasons:
// none may outlive its reason.
template <size_t N>
QStringList unusedLeaves(const Rules &rules, const Allowed (&allowed)[N])
{
    QStringList unused;
    for (const Allowed &a : allowed) {
        QFile f(testsupport::sourceDir() + QLatin1Char('/') + QLatin1String(a.file));
        const QString text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        const QList<Match> found = rules.in(text);
        if (std::none_of(found.begin(), found.end(), [&](const Match &m) {
                return qstrcmp(m.rule, a.rule) == 0 && (!a.at || lineOf(text, m.line).contains(QLatin1String(a.at)));
            }))
            unused << QStringLiteral("%1: %2 (%3)").arg(QLatin1String(a.file), QLatin1String(a.rule), QLatin1String(a.why));
    }
    return unused;
}

} // namespace layers
