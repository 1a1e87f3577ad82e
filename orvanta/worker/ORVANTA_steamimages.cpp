// Header images of the Steam games: fetched after the first listing, so
// a slow or failing image service never holds the game list back.
#include "ORVANTA.h"

#include "input/SteamImages.h"
#include "input/SteamLibrary.h"

#include <QDebug>

namespace {

bool hasDefaultIcon(const QString &iconPath)
{
    return iconPath.isEmpty() || iconPath.endsWith(QLatin1String("/app_default_icon.svg"));
}

} // namespace

void ORVANTA::startHeaderImageFetch()
{
    if (steamGameList.isEmpty() || headerImageFetch)
        return;
    const QVariantMap games = steamGameList;
    const steam::ImageFetchLimits limits = steam::ImageFetchLimits::fromSettings();
    headerImageFetch.reset(QThread::create([games, limits, this] {
        const int fetched = fetchMissingHeaderImages(games, limits, &headerImageStop);
        if (fetched > 0)
            qDebug() << fetched << "header images fetched; the next game listing shows them";
    }));
    headerImageFetch->start(QThread::LowPriority);
}

void ORVANTA::stopHeaderImageFetch()
{
    if (!headerImageFetch)
        return;
    // Also ends a download under way: quitting never waits for the image service.
    headerImageStop = true;
    headerImageFetch->wait();
    headerImageFetch.reset();
}

void ORVANTA::refreshSteamIcons()
{
    for (auto it = steamGameList.begin(); it != steamGameList.end(); ++it) {
        QVariantList values = it.value().toList();
        if (values.size() < 5 || !hasDefaultIcon(values.at(4).toString()))
            continue;
        const QString image = fetchedHeaderImage(it.key());
        if (image.isEmpty())
            continue;
        values[4] = image;
        it.value() = values;
    }
    for (auto it = gameMap.begin(); it != gameMap.end(); ++it) {
        if (!steamGameList.contains(it.key()) || !hasDefaultIcon(it.value().IconPath))
            continue;
        const QString image = fetchedHeaderImage(it.key());
        if (!image.isEmpty())
            it.value().IconPath = image;
    }
}
