#pragma once
// Builds a minimal Windows program file with a version resource, for tests.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace pefixture {

// strings: (name, value) of one string table for language/code page.
QByteArray build(const QList<QPair<QString, QString>> &strings, uint16_t language = 0x0409,
                 uint16_t codePage = 0x04B0, bool withTranslation = true);

} // namespace pefixture
