#pragma once
// The headset's OEM operating-mode file: a small XML document read by a
// strict reader of the subset it uses (UTF-8, elements, attributes, text,
// character and predefined entity references, CDATA, comments, processing
// instructions). No document type and no entities of its own, no namespace
// prefixes: such a file is refused, as is anything not well formed.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

// Appends to modes one map per operating_mode element, in file order, when
// it closes: each control's name attribute to the control's text. Controls
// outside a mode are ignored. False on the first fault, with modes holding
// those completed before it and fault saying what and where (line, column).
bool parseOperatingModeXml(const QByteArray &bytes, QList<QVariantMap> &modes, QString &fault);
