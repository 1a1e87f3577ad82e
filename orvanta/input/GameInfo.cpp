#include "GameInfo.h"

QJsonObject GameInfo::toJson() const { return QJsonObject(); }
GameInfo GameInfo::fromJson(const QJsonObject &) { return GameInfo(); }
bool GameInfo::fromList(const QVariantList &, GameInfo &) { return false; }
QVariantList GameInfo::toList() const { return QVariantList(); }
bool loadGameMapFromJson(const QString &, QMap<QString, GameInfo> &) { return false; }
bool saveGameMapToJson(const QString &, const QMap<QString, GameInfo> &) { return false; }
void parseAndSaveGameData(const QVariantMap &, QMap<QString, GameInfo> &) {}
AppInfo appInfoFromExe(const QString &, const QString &) { return AppInfo(); }
void mergeScanIntoGameMap(const QVariantMap &, QMap<QString, GameInfo> &) {}
