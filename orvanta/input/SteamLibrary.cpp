#include "SteamLibrary.h"

QString findSteamRoot() { return QString(); }
QVariantMap scanSteamLibrary() { return QVariantMap(); }
QStringList readAcfManifest(const QString &) { return {QString(), QString()}; }
bool downloadHeaderImage(const QString &, const QString &) { return false; }
namespace steam {
bool isValidAppId(const QString &) { return false; }
const KeyValueNode *KeyValueNode::child(const QString &) const { return nullptr; }
QString KeyValueNode::childValue(const QString &) const { return QString(); }
bool parseKeyValueText(const QString &, KeyValueNode &, QString *) { return false; }
}
