// Requests of the window to the worker, the listener and the keyboard hook
// are built afresh for each send: a map kept in a property and sent again
// carries what an earlier request or reply left in it into the next one
// (another card's sync, a favourite's name, a program list the user was
// told had failed). A send of a property, or of a local name for one, is
// found here.
#include "ProductCode.h"

#include <QRegularExpression>
#include <QSet>

namespace {

// "file:line: send" for each send of a kept map; `properties` are the names
// declared as properties in the window's files.
QStringList keptMapsSent(const QString &path, const QString &text, const QSet<QString> &properties)
{
    static const QRegularExpression send(
        QStringLiteral(R"(\b(sendToWorker|receiveDataFromQML|sendCardRequest)\(\s*((?:\w+\.)?(\w+))\s*\))"));
    QStringList out;
    const QString code = layers::withoutComments(text);
    for (auto it = send.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(3);
        bool kept = properties.contains(name);
        const QRegularExpression local(QStringLiteral(R"(\bvar\s+%1\s*=)").arg(QRegularExpression::escape(name)));
        if (!m.captured(2).contains(QLatin1Char('.')) && local.match(code).hasMatch()) {
            // A local name: kept when it is given a property as it stands,
            // not a map built for this request (judged over the whole file,
            // so a kept map's alias anywhere in it is found).
            const QRegularExpression alias(QStringLiteral(R"(\bvar\s+%1\s*=\s*(?:\w+\.)?(\w+)\s*(?:\n|;|$))")
                                               .arg(QRegularExpression::escape(name)));
            kept = false;
            for (auto a = alias.globalMatch(code); a.hasNext();) {
                const QString given = a.next().captured(1);
                kept = kept || properties.contains(given);
            }
        }
        if (kept)
            out << QStringLiteral("%1:%2: %3").arg(path).arg(layers::lineAt(code, m.capturedStart())).arg(m.captured(0));
    }
    return out;
}

QSet<QString> propertiesOf(const QString &text)
{
    static const QRegularExpression property(QStringLiteral(R"(\bproperty\s+var\s+(\w+))"));
    QSet<QString> out;
    for (auto it = property.globalMatch(text); it.hasNext();)
        out.insert(it.next().captured(1));
    return out;
}

} // namespace

TEST(Requests, NoKeptMapIsSentAgain)
{
    const QList<layers::SourceFile> files = layers::sourceFiles({"orvanta/qml"}, {"*.qml", "*.js"});
    QSet<QString> properties;
    for (const layers::SourceFile &f : files)
        properties.unite(propertiesOf(f.text));
    EXPECT_TRUE(properties.contains(QStringLiteral("dictDataforMouseWorker"))) << "the window's files were not read";
    QStringList found;
    for (const layers::SourceFile &f : files)
        found << keptMapsSent(f.rel, f.text, properties);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// The rule itself: what it lets through and what it finds.
TEST(Requests, TheRuleTellsAFreshRequestFromAKeptMap)
{
    const QSet<QString> properties = propertiesOf(QStringLiteral("property var dictDataforWorker: ({})\n"
                                                                 "property var dictDataforMouseWorker: ({})"));
    const struct {
        const char *code;
        bool found;
    } cases[] = {
        {"sendToWorker({ \"Control\": 0 })", false},
        {"sendToWorker(dictDataforWorker)", true},
        {"root.sendToWorker(root.dictDataforWorker)", true},
        {"var d = root.dictDataforWorker\nd[\"Control\"] = 1\nsendToWorker(d)", true},
        {"var bg = root.dictDataforMouseWorker;\nbackground_listen.receiveDataFromQML(bg)", true},
        {"var d = root.mouseRequestMap({ \"runFunction\": 6 })\nroot.sendToWorker(d)", false},
        {"var d = cardRequest({ \"selectedMode\": 14 })\nsendCardRequest(d)", false},
        {"background_listen.receiveDataFromQML(root.listenerRequest(2))", false},
        {"// sendToWorker(dictDataforWorker)\nsendToWorker({})", false},
        // A local map of the same name as a property elsewhere is the local one.
        {"var dictDataforWorker = { \"Control\": 13 }\nsendCardRequest(dictDataforWorker)", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(!keptMapsSent("x.qml", QString::fromLatin1(c.code), properties).isEmpty(), c.found) << c.code;
}
