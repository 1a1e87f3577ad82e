#pragma once
// The operating modes as Qt's own XML reader gives them: the same walk over
// QXmlStreamReader's tokens the control centre once made. Tests and the fuzz
// target compare the control centre's reader with it.
#include <QByteArray>
#include <QList>
#include <QVariantMap>
#include <QXmlStreamReader>

namespace testsupport {

inline QList<QVariantMap> qtReadModes(const QByteArray &bytes, bool &refused)
{
    QList<QVariantMap> modes;
    QXmlStreamReader xml(bytes);
    QVariantMap current;
    bool inMode = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("operating_mode")) {
                current.clear();
                inMode = true;
            } else if (xml.name() == QLatin1String("control")) {
                const QString key = xml.attributes().value(QLatin1String("name")).toString();
                const QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                if (xml.hasError())
                    break;
                if (inMode)
                    current.insert(key, text);
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("operating_mode")) {
            if (inMode)
                modes.append(current);
            inMode = false;
        }
    }
    refused = xml.hasError();
    return modes;
}

} // namespace testsupport
