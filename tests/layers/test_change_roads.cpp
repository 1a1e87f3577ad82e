// A change the user makes goes through one step (util/ChangeStep.h): the
// device, then the file, and a reply that says what now holds. A data-file
// write whose result is dropped is the mark of a change that took another
// road: the page would hear "done" of a change the next start undoes. The
// few writes that are no user's change are named here with the reason.
#include "ProductCode.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using layers::Allowed;
using layers::Match;
using layers::Rule;

const char kDropped[] = "a data-file write whose result is dropped";

const Rule kForms[] = {
    {kDropped,
     R"((?:^|[;{}]|\belse\b|\)\s*\n)\s*(?:\w+\s*(?:\.|->|::)\s*)*(?:writeJsonArrayFile|writeJsonArrayOfMaps|writeSettingsRecords|writeIntFileUtf8|writeTextFile|writeJsonObjectFile|saveStorageToJson)\s*\()"},
};

const Allowed kAllowed[] = {
    {"orvanta/app/main.cpp", kDropped, "the show-window flag handed back to 0 after a start: a handshake, no setting"},
    {"orvanta/worker/ORVANTA_startup.cpp", kDropped, "the same handshake, answered by the worker"},
    {"orvanta/worker/ORVANTA_section_server.cpp", kDropped,
     "the game list refreshed from the library at each listing; the next listing makes it again"},
    {"orvanta/worker/ORVANTA_mouse_files.cpp", kDropped,
     "the record of the mouse's last requests, never read back: the mouse keeps its settings itself"},
    {"orvanta/devices/mouse/DEV_MOUSE_reads.cpp", kDropped,
     "the default battery levels at the first read; missing, they are the defaults again"},
};

const layers::Rules &forms()
{
    static const layers::Rules rules(kForms, QRegularExpression::MultilineOption);
    return rules;
}

} // namespace

TEST(ChangeRoads, NoDataFileWriteDropsItsResult)
{
    int scanned = 0;
    const QStringList found = layers::unallowedMatches(forms(), kAllowed, &scanned);
    EXPECT_GT(scanned, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()
                                 << "\n(make the change through applyChange, or name the write here with the reason)";
}

// Every exception still names such a write: none outlives its reason.
TEST(ChangeRoads, EveryExceptionIsStillInUse)
{
    const QStringList unused = layers::unusedLeaves(forms(), kAllowed);
    EXPECT_TRUE(unused.isEmpty()) << unused.join(QLatin1Char('\n')).toStdString();
}

// The rule itself, on lines written out.
TEST(ChangeRoads, TheRuleTellsADroppedResult)
{
    struct Case {
        const char *code;
        bool dropped;
    };
    const Case cases[] = {
        {"    records.append(record);\n    writeSettingsRecords(records);\n", true},
        {"    if (x)\n        writeJsonArrayFile(list, file);\n", true},
        {"    } else\n        writeIntFileUtf8(path, 0);\n", true},
        {"    w.saveStorageToJson(path);\n", true},
        {"    DEV_GPU::writeJsonArrayOfMaps(list, path);\n", true},
        {"    if (!writeSettingsRecords(records))\n        r.notStored = true;\n", false},
        {"    const bool ok = writeJsonArrayFile(list, file);\n", false},
        {"    return writeIntFileUtf8(path, on);\n", false},
        {"    [&] { return writeIntFileUtf8(path, n); }\n", false},
        {"bool writeJsonArrayFile(const QList<QVariantMap> &list, const QString &path);\n", false},
        {"    // writeSettingsRecords(records);\n", false},
    };
    for (const Case &c : cases) {
        const QList<Match> found = forms().in(QLatin1String(c.code));
        EXPECT_EQ(!found.isEmpty(), c.dropped) << c.code;
    }
}
