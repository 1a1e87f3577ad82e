#include "SteamLibrary.h"

#include <memory>

#include "SteamImages.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "platform/paths/AppPaths.h"
#include "platform/settings/Settings.h"
#include "platform/steam/SteamRoot.h"

namespace {

// Tokens of the key-value text: quoted or bare strings and the two braces.
struct Token {
    // End is the default kind, so an unset token reads as the end of the input. line is where the
    // token starts, and the parser uses it to find a key that has no value.
    enum Kind { String, Open, Close, End, Error } kind = End;
    QString text;
    int line = 1;
};

// Walks the text once through pos and holds only a reference to it, so the string must outlive the
// tokenizer.
class Tokenizer {
public:
    explicit Tokenizer(const QString &text) : s(text) {}

    // Returns one token per call, and End on every call once the input is used up. Bare words have
    // no escapes, so Name and "Name" give the same key text.
    Token next()
    {
        skipSpaceAndComments();
        Token t;
        // The line is taken after white space and comments are skipped, so it is the token's own
        // line.
        t.line = lineNo;
        if (pos >= s.size()) {
            t.kind = Token::End;
            return t;
        }
        const QChar c = s.at(pos);
        if (c == QLatin1Char('{')) {
            ++pos;
            t.kind = Token::Open;
            return t;
        }
        if (c == QLatin1Char('}')) {
            ++pos;
            t.kind = Token::Close;
            return t;
        }
        if (c == QLatin1Char('"'))
            return quoted();
        // A bare word runs up to white space, a quote or a brace.
        const int start = pos;
        while (pos < s.size()) {
            const QChar d = s.at(pos);
            if (d.isSpace() || d == QLatin1Char('"') || d == QLatin1Char('{') || d == QLatin1Char('}'))
                break;
            ++pos;
        }
        t.kind = Token::String;
        t.text = s.mid(start, pos - start);
        return t;
    }

    // Set only when quoted() returns an Error token; the parser copies it into its message.
    QString error;
    int line() const { return lineNo; }

private:
    void skipSpaceAndComments()
    {
        while (pos < s.size()) {
            const QChar c = s.at(pos);
            if (c.isSpace()) {
                if (c == QLatin1Char('\n'))
                    ++lineNo;
                ++pos;
            } else if (c == QLatin1Char('/') && pos + 1 < s.size() && s.at(pos + 1) == QLatin1Char('/')) {
                while (pos < s.size() && s.at(pos) != QLatin1Char('\n'))
                    ++pos;
            } else {
                break;
            }
        }
    }

    Token quoted()
    {
        Token t;
        t.line = lineNo;
        ++pos;  // opening quote
        QString out;
        while (pos < s.size()) {
            const QChar c = s.at(pos++);
            if (c == QLatin1Char('"')) {
                t.kind = Token::String;
                t.text = out;
                return t;
            }
            // A backslash as the last character is not taken as an escape; it is kept as it is,
            // and the loop then ends with the unterminated-text error.
            if (c == QLatin1Char('\\') && pos < s.size()) {
                const QChar e = s.at(pos++);
                switch (e.unicode()) {
                case 'n': out += QLatin1Char('\n'); break;
                case 't': out += QLatin1Char('\t'); break;
                case '"': out += QLatin1Char('"'); break;
                case '\\': out += QLatin1Char('\\'); break;
                // Example: \n gives a newline, while C:\Games stays C:\Games because \G is not a
                // known escape.
                default:  // unknown escape: keep it as written (Windows paths)
                    out += QLatin1Char('\\');
                    out += e;
                    break;
                }
                continue;
            }
            // A raw line break ends the token with an error, so an unclosed quote fails on its own
            // line instead of swallowing the rest of the file.
            if (c == QLatin1Char('\n')) {
                t.kind = Token::Error;
                error = QStringLiteral("line break inside a quoted text");
                return t;
            }
            out += c;
        }
        t.kind = Token::Error;
        error = QStringLiteral("unterminated quoted text");
        return t;
    }

    const QString &s;
    int pos = 0;
    int lineNo = 1;
};

// Parses entries up to the closing brace (nested) or the end (top level).
bool parseEntries(Tokenizer &tk, steam::KeyValueNode &parent, bool nested, int depth, QString &error)
{
    // Depth is 0 at the top and grows by one per object, so an object nested more than 64 braces
    // deep ends the parse instead of going deeper.
    if (depth > 64) {
        error = QStringLiteral("nesting too deep");
        return false;
    }
    for (;;) {
        // Each round reads one key. End is accepted only at the top level and a closing brace only
        // inside an object, so unbalanced braces are errors either way.
        Token key = tk.next();
        if (key.kind == Token::End) {
            if (nested) {
                error = QStringLiteral("missing closing brace");
                return false;
            }
            return true;
        }
        if (key.kind == Token::Close) {
            if (!nested) {
                error = QStringLiteral("unexpected closing brace");
                return false;
            }
            return true;
        }
        if (key.kind != Token::String) {
            error = key.kind == Token::Error ? tk.error : QStringLiteral("expected a key");
            return false;
        }
        Token value = tk.next();
        steam::KeyValueNode node;
        node.key = key.text;
        if (value.kind == Token::String && value.line != key.line) {
            // Values stand on their key's line: a key without one must not
            // take the next key as its value and shift every pair after it.
            error = QStringLiteral("key \"%1\" has no value").arg(key.text);
            return false;
        }
        if (value.kind == Token::String) {
            node.value = value.text;
        } else if (value.kind == Token::Open) {
            // The child object is filled in full before it is appended. On an error the partial
            // tree is simply given up, and the caller resets the root.
            node.isObject = true;
            if (!parseEntries(tk, node, true, depth + 1, error))
                return false;
        } else {
            error = value.kind == Token::Error ? tk.error
                                               : QStringLiteral("key \"%1\" has no value").arg(key.text);
            return false;
        }
        // Duplicate keys are all kept in order; child() settles them by taking the last one.
        parent.children.append(node);
    }
}

// The two values read line by line, for a manifest that does not parse as a
// whole: a line whose first text is "name" or "installdir" gives the text
// after it (a later line replaces an earlier one; no value reads as empty).
QStringList manifestLines(const QString &text)
{
    QString name, installDir;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        // Nesting is ignored here: a matching line inside any object counts, and the last one in
        // the file wins.
        if (!line.startsWith(QLatin1String("\"name\"")) && !line.startsWith(QLatin1String("\"installdir\"")))
            continue;
        // Each line is tokenized on its own, so a bad quote on one line cannot spoil the others. A
        // value that is not a string (a brace, an error or nothing) reads as empty.
        Tokenizer tk(line);
        const Token key = tk.next();
        const Token value = tk.next();
        const QString v = value.kind == Token::String ? value.text : QString();
        if (key.kind != Token::String)
            continue;
        if (key.text == QLatin1String("name"))
            name = v;
        else if (key.text == QLatin1String("installdir"))
            installDir = v;
    }
    // Always two entries, name first, the same shape that readAcfManifest returns.
    return {name, installDir};
}

QString imagePathFor(const QString &imageFolder, const QString &appId)
{
    return imageFolder + QLatin1Char('/') + appId + QStringLiteral(".jpg");
}

} // namespace

namespace steam {

// Example: "570" passes, including with leading zeros, while "", "57a" and a 21-digit string fail.
// Callers check this before an AppID goes into a file name or a URL.
bool isValidAppId(const QString &appId)
{
    if (appId.isEmpty() || appId.size() > 20)
        return false;
    for (const QChar c : appId) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Names are compared without case, so "appstate" finds "AppState".
const KeyValueNode *KeyValueNode::child(const QString &name) const
{
    // A later key replaces an earlier one, as the manifests are read.
    for (int i = children.size() - 1; i >= 0; --i) {
        if (children.at(i).key.compare(name, Qt::CaseInsensitive) == 0)
            return &children.at(i);
    }
    return nullptr;
}

QString KeyValueNode::childValue(const QString &name) const
{
    const KeyValueNode *n = child(name);
    // A missing child and an object child both give an empty string, so callers cannot tell them
    // apart from an empty value.
    return n && !n->isObject ? n->value : QString();
}

bool parseKeyValueText(const QString &text, KeyValueNode &root, QString *error)
{
    // The root is reset before the parse and again after a failure, so on false the caller gets an
    // empty object and never a half-filled tree. The line in the message is where the tokenizer
    // stopped.
    root = KeyValueNode();
    root.isObject = true;
    Tokenizer tk(text);
    QString err;
    if (!parseEntries(tk, root, false, 0, err)) {
        if (error)
            *error = QStringLiteral("%1 (line %2)").arg(err).arg(tk.line());
        root = KeyValueNode();
        root.isObject = true;
        return false;
    }
    return true;
}

} // namespace steam

QString findSteamRoot()
{
    return platform::steamRoot();
}

QStringList readAcfManifest(const QString &path)
{
    // Manifests are small; anything huge is not one. Only what is there is
    // read (a read of the bound itself would reserve all of it every time).
    QByteArray bytes;
    if (!platform::readManifestFile(path, 4 * 1024 * 1024, bytes)) {
        qWarning() << "無法開啟檔案：" << path;
        return {QString(), QString()};
    }
    // Without carriage returns, Windows line ends become plain newlines, so the line fallback
    // splits cleanly and the tokenizer counts lines the same way.
    bytes.replace("\r", "");  // as a text-mode read gives it
    const QString text = QString::fromUtf8(bytes);
    steam::KeyValueNode root;
    QString error;
    if (!steam::parseKeyValueText(text, root, &error)) {
        qWarning() << "Malformed app manifest" << path << ":" << error;
        // A manifest that fails to parse still gives whatever name and installdir lines it has.
        return manifestLines(text);
    }
    // The entries live in the "AppState" object; accept them at the top as well.
    const steam::KeyValueNode *state = root.child(QStringLiteral("AppState"));
    // If AppState is missing or is a plain value, the two keys are looked up at the top level
    // instead.
    if (!state || !state->isObject)
        state = &root;
    return {state->childValue(QStringLiteral("name")), state->childValue(QStringLiteral("installdir"))};
}

bool downloadHeaderImage(const QString &appId, const QString &imageFolder)
{
    // Fetches outside any scan, with no budget, no failure memory and no stop flag; only the
    // per-image limit from the settings applies.
    return steam::fetchHeaderImage(appId, imageFolder, steam::ImageFetchLimits::fromSettings().perImageMs) ==
           steam::FetchOutcome::Fetched;
}

QVariantMap scanSteamLibrary()
{
    return scanSteamLibrary(steam::ImageFetchLimits::fromSettings());
}

namespace {

QString headerImageFolder()
{
    return platform::appDataDir() + QStringLiteral("/steamAppData");
}

// The scan; images are fetched only with a fetcher.
QVariantMap scanLibrary(const steam::ImageFetchLimits *limits)
{
    // The result is empty when there is no Steam root or no steamapps folder, which callers cannot
    // tell from a library without games.
    QVariantMap result;
    const QString root = findSteamRoot();
    if (root.isEmpty()) {
        qWarning() << "找不到 Steam 貼圖路徑！";
        return result;
    }
    const QString steamapps = root + QStringLiteral("/steamapps");
    qDebug() << "steamappsPath: " << steamapps;
    const QDir appsDir(steamapps);
    if (!appsDir.exists()) {
        qWarning() << "找不到 Steam 貼圖路徑！";
        return result;
    }

    const QString imageFolder = headerImageFolder();
    if (!QDir(imageFolder).exists()) {
        // A failed mkpath is only logged; the scan goes on and uses the default icon wherever no
        // image exists.
        if (QDir().mkpath(imageFolder))
            qDebug() << "Success: Directory created at" << imageFolder;
        else
            qWarning() << "Failed: Could not create directory at" << imageFolder;
    }
    const QString programDir = platform::programDir();
    const QString defaultIcon = programDir + QStringLiteral("/app_default_icon.svg");

    // Sorted by name, so games come in the same order on each scan, and when the budget runs out
    // the same games are the ones that got their chance.
    const QFileInfoList files = appsDir.entryInfoList({QStringLiteral("*.acf")}, QDir::Files, QDir::Name);
    std::unique_ptr<steam::HeaderImageFetcher> images;
    if (limits)
        images = std::make_unique<steam::HeaderImageFetcher>(imageFolder, *limits);
    for (const QFileInfo &fi : files) {
        const QString name = fi.fileName();
        if (name == QLatin1String("appmanifest_228980.acf"))
            continue;  // the redistributables package, not a game
        QString appId = name;
        // Both fixed parts are removed wherever they occur: appmanifest_.acf gives an empty AppID
        // and is skipped, while a file like notes.acf gives "notes", which still enters the result
        // but gets the default icon.
        appId.remove(QStringLiteral("appmanifest_"));
        appId.remove(QStringLiteral(".acf"));
        if (appId.isEmpty()) {
            qWarning() << "Skipping a manifest without an AppID:" << fi.absoluteFilePath();
            continue;
        }
        const QString manifestPath = fi.absoluteFilePath();
        const QStringList nameAndDir = readAcfManifest(manifestPath);

        QString iconPath;
        if (steam::isValidAppId(appId)) {
            const QString image = imagePathFor(imageFolder, appId);
            // An image already on disk is used without a download. Only with a fetcher is a
            // missing one fetched, and a failed fetch leaves iconPath empty so the default below
            // applies.
            if (QFileInfo::exists(image) || (images && images->fetch(appId)))
                iconPath = image;
        }
        if (iconPath.isEmpty()) {
            qDebug() << "App Directory:" << programDir;
            iconPath = defaultIcon;
            qDebug() << "iconPath:" << iconPath;
        }
        // Each entry holds eight values: AppID, name, install folder, manifest path and icon path,
        // then 0, false and false. A name or folder that the manifest lacks becomes an empty
        // string.
        result.insert(appId, QVariantList{appId, nameAndDir.value(0), nameAndDir.value(1), manifestPath, iconPath, 0,
                                          false, false});
    }
    if (images)
        images->finish(result.keys());
    return result;
}

} // namespace

QVariantMap scanSteamLibrary(const steam::ImageFetchLimits &limits)
{
    return scanLibrary(&limits);
}

QVariantMap listSteamLibrary()
{
    // Lists the games without any download; icons come only from images that are already on disk.
    return scanLibrary(nullptr);
}

int fetchMissingHeaderImages(const QVariantMap &games, const steam::ImageFetchLimits &limits,
                             const std::atomic<bool> *stop)
{
    const QString imageFolder = headerImageFolder();
    steam::HeaderImageFetcher images(imageFolder, limits, stop);
    int fetched = 0;
    // Only images fetched now are counted. AppIDs that are invalid or already have an image never
    // reach the fetcher. The stop flag ends the loop between games and also ends a download under
    // way inside the fetcher.
    for (auto it = games.cbegin(); it != games.cend(); ++it) {
        if (stop && stop->load())
            break;
        const QString &appId = it.key();
        if (steam::isValidAppId(appId) && !QFileInfo::exists(imagePathFor(imageFolder, appId)) && images.fetch(appId))
            ++fetched;
    }
    // Runs even after a stop, so failures remembered before the stop are still saved.
    images.finish(games.keys());
    return fetched;
}

QString fetchedHeaderImage(const QString &appId)
{
    // Empty when the AppID is invalid or no image is on disk yet; nothing is ever downloaded here.
    if (!steam::isValidAppId(appId))
        return QString();
    const QString image = imagePathFor(headerImageFolder(), appId);
    return QFileInfo::exists(image) ? image : QString();
}
