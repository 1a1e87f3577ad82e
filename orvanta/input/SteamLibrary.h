#pragma once
// The Steam library scan: installed games from the app manifests of the
// Steam folder, with their header images from the store's image service.
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

// The Steam installation folder ("/" separators); empty when none is found.
QString findSteamRoot();

namespace steam {
struct ImageFetchLimits;
}

// AppID -> [AppID, name, installdir, manifest path, icon path, 0, false, false];
// empty when no Steam library is found. Blocks while header images download,
// within the limits of the settings (steam::ImageFetchLimits).
QVariantMap scanSteamLibrary();
QVariantMap scanSteamLibrary(const steam::ImageFetchLimits &limits);

// The same listing without fetching: a game whose header image is not in
// place yet has the default icon. Images must not hold the listing back.
QVariantMap listSteamLibrary();

// Fetches the header images missing for the games of a listing, within the
// limits, as the scan does; `stop` ends it between two images. Returns how
// many were fetched.
int fetchMissingHeaderImages(const QVariantMap &games, const steam::ImageFetchLimits &limits,
                             const std::atomic<bool> *stop = nullptr);

// The AppID's header image when it is in place; empty otherwise.
QString fetchedHeaderImage(const QString &appId);

// [game name, install folder] of one manifest; empty texts when missing.
QStringList readAcfManifest(const QString &path);

// Fetches the AppID's header image into imageFolder/<AppID>.jpg within the
// setting "steam.imageTimeoutMs"; true when the image is in place. Only
// AppIDs of decimal digits are fetched.
bool downloadHeaderImage(const QString &appId, const QString &imageFolder);

namespace steam {

// True for a non-empty AppID made of decimal digits only.
bool isValidAppId(const QString &appId);

// A parsed key-value manifest: nested objects of quoted (or bare) keys and
// values, with the escapes \" \\ \n \t. Keys are looked up without regard to case.
struct KeyValueNode {
    QString key;
    QString value;                 // empty for an object
    bool isObject = false;
    QList<KeyValueNode> children;  // for an object

    const KeyValueNode *child(const QString &name) const;
    QString childValue(const QString &name) const;
};

// Parses the text; false with an error text when it is malformed. The root is
// an object holding the top-level entries.
bool parseKeyValueText(const QString &text, KeyValueNode &root, QString *error = nullptr);

// Minimum size of a header image that counts as fetched.
constexpr qint64 kMinimumHeaderImageBytes = 2048;

} // namespace steam
