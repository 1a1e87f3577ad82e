#include "SteamRoot.h"

namespace platform {

QStringList steamRootCandidates() { return QStringList(); }
QString steamRoot() { return QString(); }
QString steamImageBaseUrl() { return QString(); }

} // namespace platform
