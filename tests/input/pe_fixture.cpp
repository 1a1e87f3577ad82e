/*
 * Assembles, in memory, a minimal Windows executable whose one section holds a version resource.
 * build first nests version blocks: string entries go inside a string table inside StringFileInfo,
 * with an optional VarFileInfo translation beside it, all under a root block whose fixed value is
 * zeroed apart from its first field. It then puts that root behind a three-level resource
 * directory, and places the result after DOS, PE, optional and section headers at file offset
 * 0x200.
 */
#include "pe_fixture.h"

#include <QtEndian>

namespace pefixture {
namespace {

void put16(QByteArray &b, int at, uint16_t v) { qToLittleEndian<quint16>(v, b.data() + at); }
void put32(QByteArray &b, int at, uint32_t v) { qToLittleEndian<quint32>(v, b.data() + at); }

void pad4(QByteArray &b)
{
    while (b.size() % 4)
        b.append('\0');
}

// Writes each UTF-16 unit low byte first and ends with a two-byte terminator, so "A" gives 41 00
// 00 00.
QByteArray utf16z(const QString &s)
{
    QByteArray out;
    for (QChar c : s) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    out.append(2, '\0');
    return out;
}

// One version block: length, value length, type, key, value, children.
QByteArray block(const QString &key, const QByteArray &value, uint16_t valueLength, uint16_t type,
                 const QList<QByteArray> &children)
{
    QByteArray b(6, '\0');
    b += utf16z(key);
    pad4(b);
    b += value;
    for (const QByteArray &c : children) {
        pad4(b);
        b += c;
    }
    // The length is written last so that it covers the key, the value and every child; a block
    // over 65535 bytes would wrap in the uint16_t cast.
    put16(b, 0, uint16_t(b.size()));
    put16(b, 2, valueLength);
    put16(b, 4, type);
    return b;
}

} // namespace

QByteArray build(const QList<QPair<QString, QString>> &strings, uint16_t language, uint16_t codePage,
                 bool withTranslation)
{
    QList<QByteArray> entries;
    for (const auto &s : strings) {
        const QByteArray v = utf16z(s.second);
        // A string value's length counts UTF-16 units including the terminator: a 3-character
        // value is 8 bytes, so 4.
        entries << block(s.first, v, uint16_t(v.size() / 2), 1, {});
    }
    // The table is named by the language and then the code page, each as four lowercase hex
    // digits, so the defaults give 040904b0.
    const QString table = QStringLiteral("%1%2").arg(language, 4, 16, QLatin1Char('0')).arg(codePage, 4, 16, QLatin1Char('0'));
    const QByteArray stringTable = block(table, QByteArray(), 0, 1, entries);
    const QByteArray stringFileInfo = block(QStringLiteral("StringFileInfo"), QByteArray(), 0, 1, {stringTable});
    QList<QByteArray> top{stringFileInfo};
    if (withTranslation) {
        QByteArray t(4, '\0');
        put16(t, 0, language);
        put16(t, 2, codePage);
        top << block(QStringLiteral("VarFileInfo"), QByteArray(), 0, 1,
                     {block(QStringLiteral("Translation"), t, 4, 0, {})});
    }
    QByteArray fixed(52, '\0');
    put32(fixed, 0, 0xFEEF04BD);
    const QByteArray version = block(QStringLiteral("VS_VERSION_INFO"), fixed, 52, 0, top);

    // Resource section: three directory levels, one data entry, the data.
    QByteArray rsrc(16 + 8 + 16 + 8 + 16 + 8 + 16, '\0');
    put16(rsrc, 14, 1);
    put32(rsrc, 16, 16);
    // The high bit marks an entry that points to a subdirectory, and the low bits give that
    // directory's offset in the section.
    put32(rsrc, 20, 0x80000000u | 24);
    put16(rsrc, 24 + 14, 1);
    put32(rsrc, 40, 1);
    put32(rsrc, 44, 0x80000000u | 48);
    put16(rsrc, 48 + 14, 1);
    put32(rsrc, 64, language);
    put32(rsrc, 68, 72);
    const uint32_t sectionRva = 0x1000;
    // The directories and the data entry take 88 bytes, so the version data starts at offset 88
    // and its address is 0x1000 + 88 = 0x1058.
    const int dataAt = rsrc.size();
    put32(rsrc, 72, sectionRva + uint32_t(dataAt));
    put32(rsrc, 76, uint32_t(version.size()));
    rsrc += version;
    pad4(rsrc);

    const int peAt = 0x40;
    const int optAt = peAt + 24;
    const int optSize = 240;
    // The section header starts at 0x40 + 24 + 240 = 328 and ends well before the raw data at
    // 0x200.
    const int sectionAt = optAt + optSize;
    const int rawAt = 0x200;
    QByteArray file(rawAt, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    put32(file, 0x3C, peAt);
    put32(file, peAt, 0x00004550);
    put16(file, peAt + 4, 0x8664);
    put16(file, peAt + 6, 1);
    put16(file, peAt + 20, optSize);
    put16(file, optAt, 0x20b);
    put32(file, optAt + 108, 16);
    // Data directory index 2 receives the section's address and size.
    put32(file, optAt + 112 + 2 * 8, sectionRva);
    put32(file, optAt + 112 + 2 * 8 + 4, uint32_t(rsrc.size()));
    file.replace(sectionAt, 5, ".rsrc");
    put32(file, sectionAt + 8, uint32_t(rsrc.size()));
    put32(file, sectionAt + 12, sectionRva);
    put32(file, sectionAt + 16, uint32_t(rsrc.size()));
    put32(file, sectionAt + 20, rawAt);
    file += rsrc;
    return file;
}

} // namespace pefixture
