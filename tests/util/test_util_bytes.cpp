// Byte, list and logging helpers at their limits.
#include "util/utility.h"

#include "TestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <climits>

using testsupport::LogCapture;

namespace {

// One input for splitUint16 and putUint16BigEndian, with the bytes it must yield and, for values
// above 0xFFFF, the text the logged line must end with.
struct SplitCase {
    uint32_t value;
    uint8_t high;
    uint8_t low;
    const char *logged;  // nullptr: nothing logged
};

// The first four values fit in 16 bits; the last four must give zero bytes and be logged as a
// signed 32-bit number, so 0x80000000 ends in "-2147483648" and 0xFFFFFFFF in "-1".
const SplitCase kSplitCases[] = {
    {0x1234, 0x12, 0x34, nullptr},
    {0, 0, 0, nullptr},
    {0xFF, 0x00, 0xFF, nullptr},
    {0xFFFF, 0xFF, 0xFF, nullptr},
    {0x10000, 0, 0, "65536"},
    {0x7FFFFFFF, 0, 0, "2147483647"},
    {0x80000000u, 0, 0, "-2147483648"},
    {0xFFFFFFFFu, 0, 0, "-1"},
};

TEST(UtilBytes, SplitUint16YieldsZerosOutOfRange)
{
    for (const SplitCase &c : kSplitCases) {
        LogCapture log;
        // Both bytes start at 0xAA, so a call that leaves them untouched for an out-of-range value
        // fails the expected zeros.
        uint8_t high = 0xAA, low = 0xAA;
        splitUint16(c.value, high, low);
        EXPECT_EQ(high, c.high) << c.value;
        EXPECT_EQ(low, c.low) << c.value;
        if (c.logged) {
            // Exactly one line per out-of-range call; a second line would be caught here before
            // the suffix check reads the first.
            ASSERT_EQ(log.lines().size(), 1) << c.value;
            EXPECT_TRUE(log.contains(QStringLiteral("Value out of range for uint16_t     value: ")));
            EXPECT_TRUE(log.lines().first().endsWith(QString::fromLatin1(c.logged))) << log.lines().first().toStdString();
        } else {
            EXPECT_TRUE(log.lines().isEmpty()) << c.value;
        }
    }
}

TEST(UtilBytes, PutUint16BigEndianWritesHighByteFirst)
{
    for (const SplitCase &c : kSplitCases) {
        LogCapture log;
        // The 0xEE guards on both sides catch any write outside frame[1] and frame[2]; the call
        // must return the pointer it was given.
        uint8_t frame[4] = {0xEE, 0xAA, 0xAA, 0xEE};
        EXPECT_EQ(putUint16BigEndian(frame + 1, c.value), frame + 1);
        EXPECT_EQ(frame[1], c.high) << c.value;
        EXPECT_EQ(frame[2], c.low) << c.value;
        EXPECT_EQ(frame[0], 0xEE);
        EXPECT_EQ(frame[3], 0xEE);
        EXPECT_EQ(log.contains(QStringLiteral("Value out of range for uint16_t value:")), c.logged != nullptr);
    }
    // A null destination writes nothing and returns null.
    EXPECT_EQ(putUint16BigEndian(nullptr, 1), nullptr);
}

TEST(UtilBytes, RangeCheckedConversions)
{
    // 256 shows the two limits apart: it fits 16 bits (as16 256) but not 8 bits (as8 0, logged).
    const struct {
        uint32_t value;
        uint16_t as16;
        uint8_t as8;
    } cases[] = {
        {0, 0, 0}, {255, 255, 255}, {256, 256, 0}, {65535, 65535, 0}, {65536, 0, 0}, {0xFFFFFFFFu, 0, 0},
    };
    for (const auto &c : cases) {
        LogCapture log;
        EXPECT_EQ(toUint16OrZero(c.value), c.as16) << c.value;
        EXPECT_EQ(log.contains(QStringLiteral("Value out of range for uint16_t     value: ")), c.value > 0xFFFF);
        // Cleared so the uint8_t check sees only the lines of the second call.
        log.clear();
        EXPECT_EQ(toUint8OrZero(c.value), c.as8) << c.value;
        EXPECT_EQ(log.contains(QStringLiteral("Value out of range for uint8_t     value: ")), c.value > 0xFF);
    }
}

TEST(UtilBytes, JoinUint16UsesOnlyTheLowByteOfEachArgument)
{
    EXPECT_EQ(joinUint16(0x12, 0x34), 0x1234);
    // Each argument is cut to its low byte: 0x1FF gives 0xFF and 0x2AB gives 0xAB, so the result
    // is 0xFFAB.
    EXPECT_EQ(joinUint16(0x1FF, 0x2AB), joinUint16(0xFF, 0xAB));
    EXPECT_EQ(joinUint16(0x1FF, 0x2AB), 0xFFAB);
    EXPECT_EQ(joinUint16(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFF);
    uint8_t high = 0, low = 0;
    // Splitting and then joining must give back the same value.
    splitUint16(0xBEEF, high, low);
    EXPECT_EQ(joinUint16(high, low), 0xBEEF);
}

TEST(UtilBytes, ToVariantList)
{
    // INT_MIN and INT_MAX check that the ends of the int range pass through unchanged.
    const int32_t values[] = {1, -2, INT_MAX, INT_MIN};
    const QVariantList list = toVariantList(values, 4);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[1], QVariant(-2));
    EXPECT_EQ(list[3].toInt(), INT_MIN);
    EXPECT_EQ(list[0].type(), QVariant::Int);
    EXPECT_TRUE(toVariantList(values, 0).isEmpty());
    // A zero count, a negative count and a null pointer each give an empty list.
    EXPECT_TRUE(toVariantList(values, -3).isEmpty());
    EXPECT_TRUE(toVariantList(nullptr, 3).isEmpty());
}

// Parses a JSON array into maps; invalid JSON gives an empty list, and an element that is not an
// object gives an empty map.
QList<QVariantMap> buttonsFromJson(const char *json)
{
    QList<QVariantMap> list;
    for (const QVariant &v : QJsonDocument::fromJson(json).toVariant().toList())
        list.append(v.toMap());
    return list;
}

TEST(UtilBytes, RemoveEntriesWithValueComparesNumbersByValue)
{
    const struct {
        const char *json;
        QVariant value;
        QList<int> remainingIds;
    } cases[] = {
        {"[{\"id\":1,\"currentButton\":2},{\"id\":2,\"currentButton\":3},{\"id\":3,\"currentButton\":2}]", 2, {2}},
        {"[{\"id\":1,\"currentButton\":2},{\"id\":2,\"currentButton\":2},{\"id\":3,\"currentButton\":5}]", 2, {3}},
        {"[{\"id\":1},{\"id\":2,\"currentButton\":2},{\"id\":3,\"other\":2}]", 2, {1, 3}},
        {"[{\"id\":1,\"currentButton\":2},{\"id\":2,\"currentButton\":2}]", 2, {}},
        {"[{\"id\":1,\"currentButton\":2.5}]", 2, {1}},
        {"[]", 2, {}},
    };
    for (const auto &c : cases) {
        QList<QVariantMap> list = buttonsFromJson(c.json);
        removeEntriesWithValue(list, QStringLiteral("currentButton"), c.value);
        QList<int> ids;
        for (const QVariantMap &m : list)
            ids.append(m.value("id").toInt());
        EXPECT_EQ(ids, c.remainingIds) << c.json;
    }
}

TEST(UtilBytes, PrintRequestHexWritesOneLineOf65Groups)
{
    // Byte 3 becomes 0xB3, and the last byte is overwritten to 0xFF.
    uint8_t request[65] = {0x00, 0x40, 0x0A};
    for (int i = 3; i < 65; ++i)
        request[i] = static_cast<uint8_t>(0xB0 + i);
    request[64] = 0xFF;
    LogCapture log;
    printRequestHex(request);
    ASSERT_EQ(log.lines().size(), 1);
    const QString line = log.lines().first();
    // 65 groups of two hex digits and a space make 65 × 3 = 195 characters.
    EXPECT_EQ(line.size(), 195);
    EXPECT_TRUE(line.startsWith(QStringLiteral("00 40 0A B3 ")));
    EXPECT_TRUE(line.endsWith(QStringLiteral("FF ")));
    EXPECT_FALSE(line.contains(QLatin1Char('"')));
    EXPECT_EQ(line, line.toUpper());

    log.clear();
    // A null request still logs exactly one line.
    printRequestHex(nullptr);
    EXPECT_EQ(log.lines().size(), 1);
}

TEST(UtilBytes, WideStringsConvertWithoutLoss)
{
    // Umlauts, the euro sign, a character outside the BMP (a surrogate pair in QString) and a
    // backslash must all survive the conversion.
    const std::wstring text = L"Grüße € \U0001F600 C:\\Spiele";
    const QString expected = QStringLiteral(u"Grüße € \U0001F600 C:\\Spiele");
    EXPECT_EQ(wstringToQString(text), expected);
    EXPECT_EQ(wstringToQString(std::wstring()), QString());
    LogCapture log;
    debugPrintWString(text);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().contains(QStringLiteral(u"Grüße € \U0001F600")));
}

} // namespace
