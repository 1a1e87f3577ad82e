// Text from outside (program and game names, paths, device and server texts)
// is shown as text: a Text item whose text is not a fixed string given in
// the item itself says textFormat, so that "<b>" in a name stays "<b>" and
// not bold.
#include "ProductCode.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// The end of the block that opens at `open` ('{'), skipping strings and
// line comments; -1 when it does not close.
int blockEnd(const QString &s, int open)
{
    int depth = 0;
    QChar quote;
    for (int i = open; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (!quote.isNull()) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('/') && i + 1 < s.size() && s.at(i + 1) == QLatin1Char('/')) {
            const int nl = s.indexOf(QLatin1Char('\n'), i);
            if (nl < 0)
                return -1;
            i = nl;
        } else if (c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char('}') && --depth == 0) {
            return i;
        }
    }
    return -1;
}

// The block's own lines, without the blocks nested in it.
QString ownPart(const QString &body)
{
    QString out;
    int depth = 0;
    QChar quote;
    for (int i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (quote.isNull() && c == QLatin1Char('{')) {
            ++depth;
            continue;
        }
        if (quote.isNull() && c == QLatin1Char('}')) {
            --depth;
            continue;
        }
        if (!quote.isNull() && c == quote)
            quote = QChar();
        else if (quote.isNull() && (c == QLatin1Char('"') || c == QLatin1Char('\'')))
            quote = c;
        if (depth == 0)
            out += c;
    }
    return out;
}

struct Finding {
    QString file;
    int line;
};

QList<Finding> textItemsWithoutFormat(const QString &path, const QString &s)
{
    static const QRegularExpression item(QStringLiteral("(?<![\\w.])Text\\s*\\{"));
    static const QRegularExpression format(QStringLiteral("(^|[;\\s])textFormat\\s*:"));
    static const QRegularExpression text(QStringLiteral("(^|[;\\n])\\s*text\\s*:\\s*([^;\\n]*)"));
    static const QRegularExpression literal(QStringLiteral("^\\s*(\"([^\"\\\\]|\\\\.)*\"|'([^'\\\\]|\\\\.)*')\\s*$"));
    QList<Finding> out;
    auto it = item.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        const int open = m.capturedEnd() - 1;
        const int end = blockEnd(s, open);
        if (end < 0)
            continue;
        const QString own = ownPart(s.mid(open + 1, end - open - 1));
        if (format.match(own).hasMatch())
            continue;
        // Without a text of its own the text comes later: set from a script
        // ("title.text = name") or by each use of a component made from it.
        const auto t = text.match(own);
        if (!t.hasMatch() || !literal.match(t.captured(2)).hasMatch())
            out.append({path, layers::lineAt(s, m.capturedStart())});
    }
    return out;
}

TEST(PlainText, EveryTextItemShowingChangingTextSaysItsFormat)
{
    int files = 0;
    QStringList found;
    for (const layers::SourceFile &f : layers::sourceFiles({"orvanta/qml"}, {"*.qml"})) {
        ++files;
        for (const Finding &x : textItemsWithoutFormat(f.rel, f.text))
            found << QStringLiteral("%1:%2").arg(x.file).arg(x.line);
    }
    EXPECT_GT(files, 10);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// The rule itself: what it lets through and what it finds.
TEST(PlainText, TheRuleTellsFixedFromChangingText)
{
    struct Case {
        const char *qml;
        bool found;
    } const cases[] = {
        {"Text { text: \"Save\"; color: \"#fff\" }", false},
        {"Text { text: model.name }", true},
        {"Text { textFormat: Text.PlainText; text: model.name }", false},
        {"Text {\n    id: t\n    text: entry[\"GameName\"]\n}", true},
        {"Text { text: \"Core : \" + version }", true},
        {"Item { Text { text: name } }", true},
        {"Text {\n    Rectangle { textFormat: Text.PlainText }\n    text: name\n}", true},
        {"Text { textFormat: Text.RichText; text: '<a href=\"x\">x</a>' }", false},
        {"Text { font.pixelSize: 3; text: \"x\" }", false},
        {"Text { id: title; font.pixelSize: 3 }", true},
        {"component Body: Text {\n    color: \"#fff\"\n}", true},
        {"component Body: Text {\n    textFormat: Text.PlainText\n}", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!textItemsWithoutFormat("x.qml", QString::fromLatin1(c.qml)).isEmpty(), c.found) << c.qml;
}

// The control centre's console lines beside Qt's log go through one writer
// (printConsoleLine in orvanta/util) that escapes them as the log is: a
// write of changing text to the console by another road is found here.
QStringList consoleWritesByAnotherRoad(const QString &path, const QString &s)
{
    static const QRegularExpression write(QStringLiteral(
        R"(\bf?printf\s*\([^;]*%s|\bstd::(cout|cerr|clog)\s*<<[^;]*(toStdString|c_str|toUtf8|toLocal8Bit|qPrintable|\.data\(\))|\bfwrite\s*\([^;]*\bstd(out|err)\b|\bfputs\s*\(\s*[^"\s])"));
    const QString code = layers::withoutComments(s);
    QStringList out;
    auto it = write.globalMatch(code);
    while (it.hasNext()) {
        const auto m = it.next();
        out << QStringLiteral("%1:%2").arg(path).arg(layers::lineAt(code, m.capturedStart()));
    }
    return out;
}

TEST(PlainText, ConsoleLinesOfTheControlCentreTakeTheEscapingWriter)
{
    static const layers::Exempt allowed[] = {
        {"orvanta/util/utility.cpp", "the writer itself"},
        {"orvanta/input/KEYBOARD_HOOK.cpp", "key names of the program's own key table, and only with key logging on"},
    };
    int files = 0;
    QStringList found;
    for (const layers::SourceFile &f : layers::sourceFiles({"orvanta"}, {"*.cpp", "*.h"}, layers::allBut(allowed))) {
        ++files;
        found << consoleWritesByAnotherRoad(f.rel, f.text);
    }
    EXPECT_GT(files, 50);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

TEST(PlainText, TheConsoleRuleTellsFixedFromChangingText)
{
    struct Case {
        const char *code;
        bool found;
    } const cases[] = {
        {"std::printf(\"name: %s\\n\", record.ExeName.c_str());", true},
        {"std::printf(\"index i: %d\\n\", i);", false},
        {"std::cout << \"[stdout] \" << line.toStdString() << std::endl;", true},
        {"std::cout << \"res: \" << code << std::endl;", false},
        {"std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);", true},
        {"std::fputs(text, stdout);", true},
        {"std::fputs(\"hid_init error...\\n\", stdout);", false},
        {"printConsoleLine(QStringLiteral(\"[stdout] \") + line);", false},
        {"// std::printf(\"name: %s\\n\", name.c_str()) wrote it raw", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!consoleWritesByAnotherRoad("x.cpp", QString::fromLatin1(c.code)).isEmpty(), c.found) << c.code;
}

// The other programs (and the platform layer under them) have no Qt writer:
// a line they print with changing text escapes that text with
// plaintext::escaped. A printf whose text arguments (.c_str()) outnumber its
// escaped ones, or a stream of such text, is found here.
QStringList unescapedConsoleWrites(const QString &path, const QString &s)
{
    static const QRegularExpression write(QStringLiteral(
        R"(\bf?printf\s*\([^;]*%s[^;]*;|\bstd::(cout|cerr|clog)\s*<<[^;]*;|\bfwrite\s*\([^;]*\bstd(out|err)\b[^;]*;|\bfputs\s*\(\s*[^"\s][^;]*;)"));
    static const QRegularExpression text(QStringLiteral(R"((\.|->)(c_str|data|toStdString|toLocal8Bit|toUtf8)\s*\(|\bqPrintable\s*\()"));
    static const QRegularExpression shown(QStringLiteral(R"(\b(escaped|shown)\s*\()"));
    const QString code = layers::withoutComments(s);
    QStringList out;
    auto it = write.globalMatch(code);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString call = m.captured(0);
        int texts = 0;
        for (auto t = text.globalMatch(call); t.hasNext(); t.next())
            ++texts;
        int escapes = 0;
        for (auto e = shown.globalMatch(call); e.hasNext(); e.next())
            ++escapes;
        if (texts > escapes)
            out << QStringLiteral("%1:%2").arg(path).arg(layers::lineAt(code, m.capturedStart()));
    }
    return out;
}

TEST(PlainText, ConsoleLinesOfTheOtherProgramsAreEscaped)
{
    static const layers::Exempt allowed[] = {
        {"platform/svclog/ServiceLog.cpp", "prints the line it has just escaped"},
        {"platform/plaintext/PlainMessages.h", "the Qt message writer: prints the line it has just escaped"},
        {"vr4172/main.cpp", "the updater's own usage text"},
    };
    int files = 0;
    QStringList found;
    for (const layers::SourceFile &f :
         layers::sourceFiles({"platform", "apo_sonvexv2_service", "glimdll", "vr4172"}, {"*.cpp", "*.h", "*.c"}, layers::allBut(allowed))) {
        ++files;
        found << unescapedConsoleWrites(f.rel, f.text);
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

TEST(PlainText, TheOtherProgramsConsoleRuleTellsEscapedFromRawText)
{
    struct Case {
        const char *code;
        bool found;
    } const cases[] = {
        {"std::fprintf(stderr, \"apo-rpc-client: unknown procedure %s\\n\", name.c_str());", true},
        {"std::fprintf(stderr, \"Cannot watch %s (%s)\\n\", failed->c_str(),\n    std::strerror(errno));", true},
        {"std::fprintf(stderr, \"%s: %s\\n\", plaintext::escaped(a).c_str(), b.c_str());", true},
        {"std::cerr << \"path \" << path.toStdString() << std::endl;", true},
        {"std::fprintf(stderr, \"apo-rpc-client: unknown procedure %s\\n\", plaintext::escaped(name).c_str());", false},
        {"std::printf(\"usb: %s\\n\", shown(u).c_str());", false},
        {"std::printf(\"%s is installed.\\n\", kServiceNameNarrow);", false},
        {"std::printf(\"index %d\\n\", i);", false},
        {"// std::printf(\"name: %s\\n\", name.c_str()) wrote it raw", false},
        {"std::printf(\"%s\\n\", name.c_str());  // raw", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!unescapedConsoleWrites("x.cpp", QString::fromLatin1(c.code)).isEmpty(), c.found) << c.code;
}

} // namespace
