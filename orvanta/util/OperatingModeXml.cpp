#include "OperatingModeXml.h"

#include "platform/plaintext/PlainText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// One pass over the bytes, no recursion: open elements sit on an explicit
// stack, every loop moves forward, nothing is read past the end. Text is
// decoded only where it is kept (a control's text and name).

namespace {

// Bytes a text, attribute or markup scan stops at; the rest are taken as
// they are.
enum ByteClass : unsigned char {
    TextStop = 1,      // '<' '&' ']' CR, control characters, non-ASCII
    AttrStop = 2,      // '<' '&' quotes, TAB LF CR, control characters, non-ASCII
    MarkupStop = 4,    // '-' '?' ']' CR, control characters, non-ASCII (comments, PIs, CDATA)
    NameStart = 8,     // ASCII letters and '_'
    NameChar = 16,     // NameStart, digits, '-', '.'
    Space = 32,        // space, TAB, LF, CR
};

constexpr std::array<unsigned char, 256> makeClasses()
{
    std::array<unsigned char, 256> c{};
    for (int b = 0; b < 256; ++b) {
        unsigned char v = 0;
        const bool control = b < 0x20 && b != '\t' && b != '\n' && b != '\r';
        if (control || b >= 0x80)
            v |= TextStop | AttrStop | MarkupStop;
        if (b == '<' || b == '&' || b == ']' || b == '\r')
            v |= TextStop;
        if (b == '<' || b == '&' || b == '"' || b == '\'' || b == '\t' || b == '\n' || b == '\r')
            v |= AttrStop;
        if (b == '-' || b == '?' || b == ']' || b == '\r')
            v |= MarkupStop;
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_')
            v |= NameStart | NameChar;
        if ((b >= '0' && b <= '9') || b == '-' || b == '.')
            v |= NameChar;
        if (b == ' ' || b == '\t' || b == '\n' || b == '\r')
            v |= Space;
        c[static_cast<size_t>(b)] = v;
    }
    return c;
}

constexpr std::array<unsigned char, 256> kClass = makeClasses();

inline unsigned char classOf(char c)
{
    return kClass[static_cast<unsigned char>(c)];
}

// The first byte from s on that ends a plain run of attribute value
// (AttrStop) or of text (TextStop), or end; sixteen bytes a step where the
// processor can, never loading past end.
template <unsigned char Stop>
const char *endOfRun(const char *s, const char *end)
{
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i third = _mm_set1_epi8(Stop == AttrStop ? '"' : ']');
    const __m128i fourth = _mm_set1_epi8(Stop == AttrStop ? '\'' : '<');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - s >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        // Signed: the control characters and every byte from 0x80 up.
        __m128i hit = _mm_cmplt_epi8(v, space);
        if (Stop == TextStop)
            hit = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)), hit);
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, third), _mm_cmpeq_epi8(v, fourth)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return s + __builtin_ctz(static_cast<unsigned>(mask));
        s += 16;
    }
#endif
    while (s < end && !(classOf(*s) & Stop))
        ++s;
    return s;
}

bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

bool isNameStartAbove7F(char32_t c)
{
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF)
        || (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D)
        || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF)
        || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameCharAbove7F(char32_t c)
{
    return isNameStartAbove7F(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Length of the well-formed UTF-8 sequence of an XML character at s (its
// code point in cp), or 0.
int utf8Sequence(const char *s, const char *end, char32_t &cp)
{
    const auto byte = [&](int i) { return static_cast<unsigned char>(s[i]); };
    const auto tail = [&](int i) { return s + i < end && (byte(i) & 0xC0) == 0x80; };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        cp = b0;
        return isXmlChar(cp) ? 1 : 0;
    }
    int length = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (!tail(i))
            return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || !isXmlChar(cp))
        return 0;
    return length;
}

struct Span {
    const char *data;
    size_t size;
    // Against a literal: its length known here, the compare is inlined.
    template <size_t N>
    bool operator==(const char (&literal)[N]) const
    {
        return size == N - 1 && std::memcmp(data, literal, N - 1) == 0;
    }
    bool operator==(const Span &o) const
    {
        return size == o.size && (size == 0 || std::memcmp(data, o.data, size) == 0);
    }
    bool operator<(const Span &o) const
    {
        const size_t common = std::min(size, o.size);
        const int c = common == 0 ? 0 : std::memcmp(data, o.data, common);
        return c != 0 ? c < 0 : size < o.size;
    }
};

// Checked UTF-8 as a QString. QString::fromUtf8 drops a leading U+FEFF as
// a byte-order mark; inside the document it is a character of the value.
QString valueString(const Span &utf8)
{
    static const char kFeff[] = "\xEF\xBB\xBF";
    size_t marks = 0;
    while (utf8.size - 3 * marks >= 3 && std::memcmp(utf8.data + 3 * marks, kFeff, 3) == 0)
        ++marks;
    const QString rest = QString::fromUtf8(utf8.data + 3 * marks, static_cast<int>(utf8.size - 3 * marks));
    return marks == 0 ? rest : QString(static_cast<int>(marks), QChar(0xFEFF)) + rest;
}

// A control's name or text: its raw bytes while they need no decoding (the
// usual case), copied out once a reference, line end or comment shows up.
struct Decoded {
    const char *raw = nullptr;
    bool plain = true;
    std::string bytes;
    void start(const char *at)
    {
        raw = at;
        plain = true;
        bytes.clear();
    }
    std::string &decodeFrom(const char *at)
    {
        if (plain) {
            bytes.assign(raw, static_cast<size_t>(at - raw));
            plain = false;
        }
        return bytes;
    }
    std::string *appending() { return plain ? nullptr : &bytes; }
    Span value(const char *end) const
    {
        return plain ? Span{raw, static_cast<size_t>(end - raw)} : Span{bytes.data(), bytes.size()};
    }
};

class ModeReader {
public:
    ModeReader(const QByteArray &bytes, QList<QVariantMap> &modes)
        : m_begin(bytes.constData()), m_p(m_begin), m_end(m_begin + bytes.size()), m_modes(modes)
    {
    }

    bool read();
    QString fault() const;

private:
    bool fail(const char *at, const char *what)
    {
        m_faultAt = at;
        m_fault = what;
        return false;
    }
    bool at(const char *bytes, size_t n) const
    {
        return static_cast<size_t>(m_end - m_p) >= n && std::memcmp(m_p, bytes, n) == 0;
    }
    template <size_t N>
    bool at(const char (&literal)[N]) const
    {
        return at(literal, N - 1);
    }
    bool skipSpace()
    {
        const char *s = m_p;
        while (s < m_end && (classOf(*s) & Space))
            ++s;
        const bool skipped = s != m_p;
        m_p = s;
        return skipped;
    }

    bool name(Span &out);
    bool nonAsciiChar(bool nameStart, bool nameChar, std::string *out);
    bool reference(std::string *out);
    bool attributeValue(Decoded *out);
    bool text(Decoded *out);
    bool markupUntil(const char *terminator, std::string *out, bool noDoubleDash);
    bool comment();
    bool processingInstruction(bool atDocumentStart);
    bool xmlDeclaration();
    bool pseudoAttribute(const char *wanted, Span &value);
    bool startTag();
    bool endTag();
    bool skipMisc();
    bool closeElement(const Span &element, const char *contentEnd);
    void addControl(const Span &rawText);
    void finishMode();

    const char *m_begin;
    const char *m_p;
    const char *m_end;
    QList<QVariantMap> &m_modes;

    std::vector<Span> m_open;
    std::vector<Span> m_attributes;
    // A mode's controls as read, kept with the previous mode's: most modes
    // repeat its names in the same order and change a few values, so names
    // and values equal byte for byte are not decoded again, and such a mode
    // starts as a copy of the previous map.
    struct Control {
        Span rawKey;
        Span rawText;
        QString key;
        QString text;
        bool textReused;
    };
    std::vector<Control> m_controls;
    std::vector<Control> m_previous;
    size_t m_count = 0;
    bool m_sameKeys = true;
    QVariantMap m_previousMap;
    bool m_previousUnique = false;
    bool m_inMode = false;
    bool m_inControl = false;
    Span m_rawKey{};
    Decoded m_key;
    Decoded m_text;

    const char *m_faultAt = nullptr;
    const char *m_fault = nullptr;
};

bool ModeReader::nonAsciiChar(bool nameStart, bool nameChar, std::string *out)
{
    char32_t cp = 0;
    const int length = utf8Sequence(m_p, m_end, cp);
    if (length == 0 && static_cast<unsigned char>(*m_p) < 0x80)
        return fail(m_p, "a control character (or NUL byte) that XML does not allow");
    if (length == 0)
        return fail(m_p, "bytes that are not well-formed UTF-8 of an XML character");
    if (nameStart && !isNameStartAbove7F(cp))
        return fail(m_p, "a character that cannot start a name");
    if (nameChar && !isNameCharAbove7F(cp))
        return fail(m_p, "a character that cannot be part of a name");
    if (out)
        out->append(m_p, static_cast<size_t>(length));
    m_p += length;
    return true;
}

bool ModeReader::name(Span &out)
{
    const char *start = m_p;
    if (m_p >= m_end)
        return fail(m_p, "a name expected");
    if (classOf(*m_p) & NameStart)
        ++m_p;
    else if (static_cast<unsigned char>(*m_p) >= 0x80) {
        if (!nonAsciiChar(true, false, nullptr))
            return false;
    } else if (*m_p == ':')
        return fail(m_p, "namespace prefixes are not read in this file");
    else
        return fail(m_p, "a name expected");
    for (;;) {
        const char *s = m_p;
        while (s < m_end && (classOf(*s) & NameChar))
            ++s;
        m_p = s;
        if (s >= m_end)
            break;
        if (*s == ':')
            return fail(s, "namespace prefixes are not read in this file");
        if (static_cast<unsigned char>(*s) < 0x80)
            break;
        if (!nonAsciiChar(false, true, nullptr))
            return false;
    }
    out = Span{start, static_cast<size_t>(m_p - start)};
    return true;
}

// At '&': a predefined entity or a character reference, appended decoded.
bool ModeReader::reference(std::string *out)
{
    const char *amp = m_p++;
    if (m_p < m_end && *m_p == '#') {
        ++m_p;
        const bool hex = m_p < m_end && *m_p == 'x';
        if (hex)
            ++m_p;
        char32_t cp = 0;
        const char *digits = m_p;
        for (; m_p < m_end; ++m_p) {
            const char c = *m_p;
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0)
                break;
            // Held just past the largest code point: no overflow, still refused.
            cp = std::min<char32_t>(cp * (hex ? 16 : 10) + static_cast<char32_t>(d), 0x110000);
        }
        if (m_p == digits || m_p >= m_end || *m_p != ';')
            return fail(amp, "a character reference not well formed");
        if (!isXmlChar(cp))
            return fail(amp, "a character reference to no XML character");
        ++m_p;
        if (out)
            plaintext::appendUtf8(*out, cp);
        return true;
    }
    Span entity{};
    if (m_p >= m_end || !(classOf(*m_p) & NameStart) || !name(entity) || m_p >= m_end || *m_p != ';')
        return fail(amp, "'&' that starts no reference (write &amp;)");
    ++m_p;
    char c = 0;
    if (entity == "lt")
        c = '<';
    else if (entity == "gt")
        c = '>';
    else if (entity == "amp")
        c = '&';
    else if (entity == "apos")
        c = '\'';
    else if (entity == "quot")
        c = '"';
    else
        return fail(amp, "an unknown entity (only lt, gt, amp, apos and quot are read)");
    if (out)
        *out += c;
    return true;
}

// After the opening quote; ends past the closing one. White space becomes a
// space, as an XML processor normalises attribute values (CR LF counts once).
bool ModeReader::attributeValue(Decoded *out)
{
    const char quote = m_p[-1];
    for (;;) {
        const char *run = m_p;
        m_p = endOfRun<AttrStop>(m_p, m_end);
        if (out && !out->plain)
            out->bytes.append(run, static_cast<size_t>(m_p - run));
        if (m_p >= m_end)
            return fail(run, "an attribute value not closed");
        const char c = *m_p;
        if (c == quote) {
            ++m_p;
            return true;
        }
        if (c == '"' || c == '\'') {
            if (out && !out->plain)
                out->bytes += c;
            ++m_p;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            if (out)
                out->decodeFrom(m_p) += ' ';
            if (c == '\r' && m_p + 1 < m_end && m_p[1] == '\n')
                ++m_p;
            ++m_p;
        } else if (c == '&') {
            if (!reference(out ? &out->decodeFrom(m_p) : nullptr))
                return false;
        } else if (c == '<') {
            return fail(m_p, "'<' inside an attribute value");
        } else if (!nonAsciiChar(false, false, out ? out->appending() : nullptr)) {
            return false;
        }
    }
}

// Character data up to the next '<' (or the end); CR LF and lone CR read as LF.
bool ModeReader::text(Decoded *out)
{
    for (;;) {
        const char *run = m_p;
        m_p = endOfRun<TextStop>(m_p, m_end);
        if (out && !out->plain)
            out->bytes.append(run, static_cast<size_t>(m_p - run));
        if (m_p >= m_end || *m_p == '<')
            return true;
        const char c = *m_p;
        if (c == '&') {
            if (!reference(out ? &out->decodeFrom(m_p) : nullptr))
                return false;
        } else if (c == ']') {
            if (m_end - m_p >= 3 && m_p[1] == ']' && m_p[2] == '>')
                return fail(m_p, "']]>' in text");
            if (out && !out->plain)
                out->bytes += c;
            ++m_p;
        } else if (c == '\r') {
            if (out)
                out->decodeFrom(m_p) += '\n';
            if (m_p + 1 < m_end && m_p[1] == '\n')
                ++m_p;
            ++m_p;
        } else if (!nonAsciiChar(false, false, out ? out->appending() : nullptr)) {
            return false;
        }
    }
}

// The body of a comment, processing instruction or CDATA section up to and
// past terminator (which starts with '-', '?' or ']'), characters checked.
bool ModeReader::markupUntil(const char *terminator, std::string *out, bool noDoubleDash)
{
    const char *start = m_p;
    const size_t n = std::strlen(terminator);
    for (;;) {
        const char *run = m_p;
        while (m_p < m_end && !(classOf(*m_p) & MarkupStop))
            ++m_p;
        if (out)
            out->append(run, static_cast<size_t>(m_p - run));
        if (m_p >= m_end)
            return fail(start, "a comment, processing instruction or CDATA section not closed");
        if (at(terminator, n)) {
            m_p += n;
            return true;
        }
        const char c = *m_p;
        if (noDoubleDash && c == '-' && m_p + 1 < m_end && m_p[1] == '-')
            return fail(m_p, "'--' inside a comment");
        if (c == '\r') {
            if (m_p + 1 < m_end && m_p[1] == '\n')
                ++m_p;
            ++m_p;
            if (out)
                *out += '\n';
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) {
            if (!nonAsciiChar(false, false, out))
                return false;
        } else {
            if (out)
                *out += c;
            ++m_p;
        }
    }
}

bool ModeReader::comment()
{
    m_p += 4; // "<!--"
    return markupUntil("-->", nullptr, true);
}

bool ModeReader::processingInstruction(bool atDocumentStart)
{
    const char *lt = m_p;
    m_p += 2; // "<?"
    Span target{};
    if (!name(target))
        return false;
    if (target.size == 3 && (target.data[0] | 0x20) == 'x' && (target.data[1] | 0x20) == 'm'
        && (target.data[2] | 0x20) == 'l') {
        if (!atDocumentStart || !(target == "xml"))
            return fail(lt, "an XML declaration not at the start of the file");
        return xmlDeclaration();
    }
    if (at("?>")) {
        m_p += 2;
        return true;
    }
    if (!skipSpace())
        return fail(m_p, "a processing instruction's name not followed by white space");
    return markupUntil("?>", nullptr, false);
}

// One name="value" of the XML declaration, after white space; false without
// a fault when another name stands there.
bool ModeReader::pseudoAttribute(const char *wanted, Span &value)
{
    const size_t n = std::strlen(wanted);
    if (!at(wanted, n))
        return false;
    const char *save = m_p;
    m_p += n;
    skipSpace();
    if (m_p >= m_end || *m_p != '=') {
        m_p = save;
        return false;
    }
    ++m_p;
    skipSpace();
    if (m_p >= m_end || (*m_p != '"' && *m_p != '\''))
        return fail(m_p, "a quoted value expected in the XML declaration");
    const char quote = *m_p++;
    const char *start = m_p;
    while (m_p < m_end && *m_p != quote && *m_p != '<' && *m_p != '>')
        ++m_p;
    if (m_p >= m_end || *m_p != quote)
        return fail(start, "a value in the XML declaration not closed");
    value = Span{start, static_cast<size_t>(m_p - start)};
    ++m_p;
    return true;
}

bool ModeReader::xmlDeclaration()
{
    Span value{};
    if (!skipSpace() || !pseudoAttribute("version", value))
        return m_fault ? false : fail(m_p, "the XML declaration does not start with its version");
    if (!(value == "1.0"))
        return fail(value.data, "an XML version other than 1.0");
    bool space = skipSpace();
    if (space && pseudoAttribute("encoding", value)) {
        std::string lower(value.data, value.size);
        for (char &c : lower)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        if (lower != "utf-8" && lower != "utf8")
            return fail(value.data, "an encoding other than UTF-8");
        space = skipSpace();
    }
    if (m_fault)
        return false;
    if (space && pseudoAttribute("standalone", value)) {
        if (!(value == "yes") && !(value == "no"))
            return fail(value.data, "standalone other than yes or no");
        skipSpace();
    }
    if (m_fault)
        return false;
    if (!at("?>"))
        return fail(m_p, "something the XML declaration does not hold");
    m_p += 2;
    return true;
}

// White space, a comment or a processing instruction outside the root
// element; false (without a fault) at anything else.
// White space, comments and processing instructions, as many as there are;
// false on a fault among them.
bool ModeReader::skipMisc()
{
    for (;;) {
        skipSpace();
        if (at("<!--")) {
            if (!comment())
                return false;
        } else if (at("<?")) {
            if (!processingInstruction(false))
                return false;
        } else {
            return true;
        }
    }
}

void ModeReader::addControl(const Span &rawText)
{
    const Span text = m_text.value(rawText.data + rawText.size);
    const size_t i = m_count++;
    if (m_controls.size() < m_count)
        m_controls.resize(m_count);
    Control &c = m_controls[i];
    const Control *before = i < m_previous.size() ? &m_previous[i] : nullptr;
    c.rawKey = m_rawKey;
    c.rawText = rawText;
    if (before && before->rawKey == m_rawKey) {
        c.key = before->key;
    } else {
        m_sameKeys = false;
        c.key = valueString(m_key.value(m_rawKey.data + m_rawKey.size));
    }
    c.textReused = before && before->rawText == rawText;
    if (c.textReused)
        c.text = before->text;
    else
        c.text = text.size == 0 ? QString() : valueString(text);
}

void ModeReader::finishMode()
{
    QVariantMap map;
    if (m_sameKeys && m_count == m_previous.size() && m_previousUnique) {
        // The same names in the same order, each once: only changed values are set.
        map = m_previousMap;
        for (size_t i = 0; i < m_count; ++i) {
            if (!m_controls[i].textReused)
                map.insert(m_controls[i].key, m_controls[i].text);
        }
    } else {
        for (size_t i = 0; i < m_count; ++i)
            map.insert(m_controls[i].key, m_controls[i].text);
    }
    m_modes.append(map);
    m_previousUnique = static_cast<size_t>(map.size()) == m_count;
    m_previousMap = map;
    m_controls.resize(m_count);
    std::swap(m_controls, m_previous);
}

bool ModeReader::closeElement(const Span &element, const char *contentEnd)
{
    if (m_inControl) {
        m_inControl = false;
        if (m_inMode)
            addControl(Span{m_text.raw, static_cast<size_t>(contentEnd - m_text.raw)});
    } else if (element == "operating_mode") {
        if (m_inMode)
            finishMode();
        m_inMode = false;
    }
    return true;
}

// At '<' followed by a name.
bool ModeReader::startTag()
{
    const char *lt = m_p++;
    if (m_inControl)
        return fail(lt, "an element inside a control");
    Span element{};
    if (!name(element))
        return false;
    const bool control = element == "control";
    if (control) {
        m_key.start(nullptr);
        m_rawKey = Span{};
    }
    m_attributes.clear();
    bool selfClosing = false;
    for (;;) {
        const bool space = skipSpace();
        if (m_p >= m_end)
            return fail(lt, "a start tag not closed");
        if (*m_p == '>') {
            ++m_p;
            break;
        }
        if (*m_p == '/') {
            if (m_p + 1 >= m_end || m_p[1] != '>')
                return fail(m_p, "'/' not followed by '>' in a start tag");
            m_p += 2;
            selfClosing = true;
            break;
        }
        if (!space)
            return fail(m_p, "attributes not apart by white space");
        Span attribute{};
        if (!name(attribute))
            return false;
        skipSpace();
        if (m_p >= m_end || *m_p != '=')
            return fail(m_p, "'=' expected after an attribute's name");
        ++m_p;
        skipSpace();
        if (m_p >= m_end || (*m_p != '"' && *m_p != '\''))
            return fail(m_p, "an attribute value not in quotes");
        ++m_p;
        const bool key = control && attribute == "name";
        const char *value = m_p;
        if (key)
            m_key.start(value);
        if (!attributeValue(key ? &m_key : nullptr))
            return false;
        if (key)
            m_rawKey = Span{value, static_cast<size_t>(m_p - 1 - value)};
        m_attributes.push_back(attribute);
    }
    // Repeated attributes, sorted past a few so that no tag costs quadratic time.
    if (m_attributes.size() > 1) {
        bool repeated = false;
        if (m_attributes.size() <= 8) {
            for (size_t i = 0; i < m_attributes.size() && !repeated; ++i)
                for (size_t j = i + 1; j < m_attributes.size() && !repeated; ++j)
                    repeated = m_attributes[i] == m_attributes[j];
        } else {
            std::sort(m_attributes.begin(), m_attributes.end());
            repeated = std::adjacent_find(m_attributes.begin(), m_attributes.end()) != m_attributes.end();
        }
        if (repeated)
            return fail(lt, "an attribute given twice");
    }

    if (element == "operating_mode") {
        m_count = 0;
        m_sameKeys = true;
        m_inMode = true;
    }
    m_inControl = control;
    if (control)
        m_text.start(m_p);
    if (selfClosing)
        return closeElement(element, m_p);
    m_open.push_back(element);
    return true;
}

// At "</".
bool ModeReader::endTag()
{
    const char *lt = m_p;
    m_p += 2;
    // Mostly the open element's name as it stands: no need to read it as a name.
    const Span open = m_open.back();
    const char *after = m_p + open.size;
    if (static_cast<size_t>(m_end - m_p) > open.size && std::memcmp(m_p, open.data, open.size) == 0
        && !(classOf(*after) & NameChar) && *after != ':' && static_cast<unsigned char>(*after) < 0x80) {
        m_p = after;
    } else {
        Span element{};
        if (!name(element))
            return false;
        if (!(element == open))
            return fail(lt, "an end tag that does not match the open element");
    }
    skipSpace();
    if (m_p >= m_end || *m_p != '>')
        return fail(m_p, "'>' expected to end an end tag");
    ++m_p;
    m_open.pop_back();
    return closeElement(open, lt);
}

bool ModeReader::read()
{
    if (at("\xEF\xBB\xBF"))
        m_p += 3;
    // Only here may a processing instruction be the XML declaration.
    if (at("<?") && !processingInstruction(true))
        return false;
    // Before the root element.
    if (!skipMisc())
        return false;
    if (m_p >= m_end)
        return fail(m_p, "no root element");
    if (at("<!DOCTYPE"))
        return fail(m_p, "a document type declaration (not read: no entities of its own)");
    if (*m_p != '<' || m_p + 1 >= m_end || m_p[1] == '/' || m_p[1] == '!' || m_p[1] == '?')
        return fail(m_p, "something other than the root element");
    if (!startTag())
        return false;
    // Inside the root element.
    while (!m_open.empty()) {
        if (!text(m_inControl ? &m_text : nullptr))
            return false;
        if (m_p >= m_end)
            return fail(m_open.back().data - 1, "an element not closed at the end of the file");
        if (m_p + 1 >= m_end)
            return fail(m_p, "a '<' at the end of the file");
        const char next = m_p[1];
        // A control's text with a comment, PI or CDATA in it is not its raw bytes.
        if (m_inControl && (next == '?' || next == '!'))
            m_text.decodeFrom(m_p);
        bool ok = false;
        if (next == '/')
            ok = endTag();
        else if (next == '?')
            ok = processingInstruction(false);
        else if (at("<!--"))
            ok = comment();
        else if (at("<![CDATA[")) {
            m_p += 9;
            ok = markupUntil("]]>", m_inControl ? &m_text.bytes : nullptr, false);
        } else if (next == '!')
            return fail(m_p, "a '<!' that starts no comment or CDATA section (document types are not read)");
        else
            ok = startTag();
        if (!ok)
            return false;
    }
    // After it: only white space, comments and processing instructions.
    if (!skipMisc())
        return false;
    return m_p >= m_end || fail(m_p, "something after the root element");
}

QString ModeReader::fault() const
{
    if (!m_fault)
        return QString();
    // As an editor shows it: CR LF, CR and LF each end a line, and a column
    // counts characters (not the bytes of their UTF-8, nor a byte-order mark).
    int line = 1;
    long column = 1;
    const char *s = m_begin;
    if (m_faultAt - s >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0)
        s += 3;
    for (; s < m_faultAt; ++s) {
        if (*s == '\n' || (*s == '\r' && (s + 1 >= m_end || s[1] != '\n'))) {
            ++line;
            column = 1;
        } else if (*s != '\r' && (static_cast<unsigned char>(*s) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(QString::fromLatin1(m_fault));
}

} // namespace

bool parseOperatingModeXml(const QByteArray &bytes, QList<QVariantMap> &modes, QString &fault)
{
    ModeReader reader(bytes, modes);
    if (reader.read())
        return true;
    fault = reader.fault();
    return false;
}
