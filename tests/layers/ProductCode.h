#pragma once
// What the structural rules read: the folders of the four programs' code and
// a line of code without its comments and string literals.
#include <QRegularExpression>
#include <QString>

namespace layers {

inline const char *const kProductFolders[] = {"orvanta", "platform", "apo_sonvexv2_service", "glimdll", "vr4172"};

// Comments and string literals call nothing.
inline QString codeOnly(const QString &line)
{
    QString out = line;
    static const QRegularExpression strings(QStringLiteral(R"("(\\.|[^"\\])*")"));
    out.replace(strings, QStringLiteral("\"\""));
    const int comment = out.indexOf(QStringLiteral("//"));
    return comment >= 0 ? out.left(comment) : out;
}

} // namespace layers
