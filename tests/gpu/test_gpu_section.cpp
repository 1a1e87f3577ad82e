/*
 * Tests the graphics-card lighting section against simulated cards. Each test builds a request
 * map, serves it with serveGpuLightingRequest and then marks it done. It then checks the reply,
 * the bus writes the simulator recorded, the last-state and favourites files in a temporary
 * folder, and the pending favourite-list counter. The fixture keeps one DEV_GPU, the folder and
 * the counter for the whole test, so a later request sees what earlier ones left.
 */
#include "GPU_LightingSection.h"
#include "GpuTestSupport.h"
#include "TestSupport.h"

#include "util/utility.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include <functional>

namespace {
// Builds a full request for card 0: full brightness, red. Tests make variants with with() and
// without(), so every case starts from the same fields, and RequestsAndReplies expects each of
// them echoed in the reply.
QVariantMap lightingRequest(int mode, int onOff = 1)
{
    QVariantMap m;
    m["Control"] = 1;
    m["selectedMode"] = mode;
    m["on_off"] = onOff;
    m["gpuIndex"] = 0;
    m["brightness_value"] = 255;
    m["speed_value"] = 80;
    m["r_color"] = 255;
    m["g_color"] = 0;
    m["b_color"] = 0;
    return m;
}

class GpuSection : public SimGpuTest {
protected:
    // The base set-up runs first so the simulator exists before discover() fills gpu. The folder
    // sits inside a fresh temporary directory, so each test starts with no state or favourites
    // file.
    void SetUp() override
    {
        SimGpuTest::SetUp();
        folder = tmp.path() + "/GPU";
        discover(gpu);
    }
    // Serves and then marks done, in that order. The marking sets the caller's Control to -1, and
    // selectedMode to -1 for most modes, which tests read back from request. pending is passed by
    // reference and a favourite listing may clear it.
    GpuSectionOutcome serve(QVariantMap &request)
    {
        GpuSectionOutcome out = serveGpuLightingRequest(request, gpu, pending, folder);
        markGpuRequestDone(request, out);
        return out;
    }
    QString statePath() const { return gpuLastLightingStatePath(folder); }
    QString favoritesPath() const { return gpuFavoritesPath(folder); }

    QTemporaryDir tmp;
    QString folder;
    DEV_GPU gpu;
    // Starts armed, so the first favourite listing in a test returns the list.
    int pending = 1;
};

// One row of the table test: the expected RESULTS, whether the last-state file exists afterwards,
// the number of simulated bus writes, the selectedMode left in the served request, and an optional
// check of its own.
struct SectionCase {
    const char *what;
    QVariantMap request;
    int results;
    bool stateWritten;
    size_t writes;
    int selectedModeAfter;  // in the request after serving
    std::function<void(const QVariantMap &reply, platform::SimulatedAdlx &)> extra;
};

// Both helpers take the map by value, so the request passed in is left as it was.
QVariantMap without(QVariantMap m, const char *key)
{
    m.remove(key);
    return m;
}

QVariantMap with(QVariantMap m, const char *key, const QVariant &v)
{
    m[key] = v;
    return m;
}
} // namespace

TEST_F(GpuSection, RequestsAndReplies)
{
    // Rows with -1 and no writes are refused before the bus: card 3 is not among the discovered
    // cards, and modes 0 and 16 are unknown. Mode 20 answers 1 with no writes. Off with mode 16 or
    // 20 still makes the five off writes, but stores no state.
    const std::vector<SectionCase> cases = {
        {"single colour", lightingRequest(1), 1, true, 4, -1,
         [](const QVariantMap &, platform::SimulatedAdlx &s) {
             EXPECT_EQ(s.writes()[1].data, Bytes({1, 0xFF, 0x14}));
         }},
        {"every effect code", lightingRequest(8), 1, true, 4, -1,
         [](const QVariantMap &, platform::SimulatedAdlx &s) { EXPECT_EQ(s.writes()[1].data[0], 9); }},
        {"double blink", lightingRequest(5), 1, true, 5, -1, nullptr},
        // Off on card 0 ends sync too: its sync register is not the one the off clears.
        {"off wins over the effect", lightingRequest(3, 0), 1, true, 5, -1,
         [](const QVariantMap &reply, platform::SimulatedAdlx &s) {
             EXPECT_EQ(s.writes()[1].data, Bytes({0, 0xFF, 0x14}));
             EXPECT_EQ(s.writes()[4].offset, 0x12);
             EXPECT_EQ(s.writes()[4].data, Bytes({0, 0, 0}));
             EXPECT_EQ(reply.value("selectedMode").toInt(), 3);
             EXPECT_EQ(reply.value("SyncMotherboard").toInt(), 0);
         }},
        {"off on card 2 needs no sync write", with(lightingRequest(3, 0), "gpuIndex", 2), 1, true, 4, -1,
         [](const QVariantMap &, platform::SimulatedAdlx &s) { EXPECT_EQ(s.writes()[0].offset, 0x04); }},
        {"no on_off is off", without(lightingRequest(2), "on_off"), 1, true, 5, -1,
         [](const QVariantMap &, platform::SimulatedAdlx &s) { EXPECT_EQ(s.writes()[1].data[0], 0); }},
        {"no gpuIndex is card 0", without(lightingRequest(6), "gpuIndex"), 1, true, 4, -1,
         [](const QVariantMap &, platform::SimulatedAdlx &s) { EXPECT_EQ(s.writes()[0].card, 0); }},
        {"card 2", with(lightingRequest(7), "gpuIndex", 2), 1, true, 4, -1,
         [](const QVariantMap &, platform::SimulatedAdlx &s) { EXPECT_EQ(s.writes()[2].offset, 0x30); }},
        {"unlisted card fails, nothing stored", with(lightingRequest(1), "gpuIndex", 3), -1, false, 0, -1, nullptr},
        {"sync on", with(lightingRequest(9), "SyncMotherboard", 0), 1, true, 1, -1,
         [](const QVariantMap &reply, platform::SimulatedAdlx &s) {
             EXPECT_EQ(reply.value("SyncMotherboard").toInt(), 1);
             EXPECT_EQ(s.writes()[0].offset, 0x12);
         }},
        {"sync off", with(lightingRequest(10), "SyncMotherboard", 1), 1, true, 1, -1,
         [](const QVariantMap &reply, platform::SimulatedAdlx &) {
             EXPECT_EQ(reply.value("SyncMotherboard").toInt(), 0);
         }},
        {"refresh", lightingRequest(11), 1, false, 0, -1, nullptr},
        {"readings placeholder", lightingRequest(12), 1, false, 0, -1, nullptr},
        {"unknown 16", lightingRequest(16), -1, false, 0, 16, nullptr},
        {"unknown 0", lightingRequest(0), -1, false, 0, 0, nullptr},
        {"unknown 20", lightingRequest(20), 1, false, 0, 20, nullptr},
        {"off with unknown 20", lightingRequest(20, 0), 1, false, 5, -1, nullptr},
        {"off with 16", lightingRequest(16, 0), 1, false, 5, -1, nullptr},
    };
    // Each case starts with no state file and an empty write log, so the counts and file checks
    // see only this request.
    for (const SectionCase &c : cases) {
        SCOPED_TRACE(c.what);
        removeFile(statePath());
        sim->clearWrites();
        QVariantMap request = c.request;
        const GpuSectionOutcome out = serve(request);
        const QVariantMap &reply = out.reply;

        EXPECT_EQ(reply.value("RESULTS").toInt(), c.results);
        EXPECT_EQ(reply.value("Control").toInt(), 1);
        // The reply echoes every request field except SyncMotherboard, which the section sets
        // itself, and Control, which is checked above.
        for (auto it = c.request.cbegin(); it != c.request.cend(); ++it) {
            if (it.key() != "SyncMotherboard" && it.key() != "Control") {
                EXPECT_EQ(reply.value(it.key()), it.value()) << it.key().toStdString();
            }
        }
        EXPECT_EQ(sim->writes().size(), c.writes);
        // Control in the caller's map is -1 after every case, failed ones included.
        EXPECT_EQ(request.value("Control").toInt(), -1);
        EXPECT_EQ(request.value("selectedMode").toInt(), c.selectedModeAfter);
        EXPECT_EQ(fileExists(statePath()), c.stateWritten);
        if (c.stateWritten) {
            // The file was removed before this case, so a request for one card leaves exactly one
            // record.
            const QList<QVariantMap> saved = readJsonArrayFile(statePath());
            ASSERT_EQ(saved.size(), 1);
            EXPECT_EQ(saved[0].value("RESULTS").toInt(), c.results);
            EXPECT_EQ(saved[0].value("selectedMode"), c.request.value("selectedMode"));
            EXPECT_EQ(saved[0].value("on_off"), c.request.value("on_off"));
            EXPECT_EQ(saved[0].value("SyncMotherboard"), reply.value("SyncMotherboard"));
        }
        if (c.extra)
            c.extra(reply, *sim);
        // Every path, failing ones included, leaves no session open on the simulator.
        EXPECT_EQ(sim->openSessions(), 0);
    }
}

// A failed write is reported; the stored state keeps what the card last
// took (the page shows it again at the next start), for an effect and the off switch.
TEST_F(GpuSection, AFailedWriteIsReportedAndTheStoredStateKept)
{
    // One successful request first, so there is a stored state to compare with after the failures.
    QVariantMap taken = lightingRequest(2);
    ASSERT_EQ(serve(taken).reply.value("RESULTS").toInt(), 1);
    const QByteArray stored = testsupport::readAll(statePath());
    sim->clearWrites();
    // Only the first write of the next request fails; the reply must be -1 and the log must hold
    // the error line.
    sim->failWriteNumber(0, ADLX_FAIL);
    testsupport::LogCapture log;
    QVariantMap request = lightingRequest(1);
    const GpuSectionOutcome out = serve(request);
    EXPECT_EQ(out.reply.value("RESULTS").toInt(), -1);
    EXPECT_TRUE(log.contains("ERROR: Operation failed."));
    // The state file is byte for byte the one the successful request wrote.
    EXPECT_EQ(testsupport::readAll(statePath()), stored);
    sim->clearWrites();
    sim->failWriteNumber(0, ADLX_FAIL);
    QVariantMap off = lightingRequest(2, 0);
    EXPECT_EQ(serve(off).reply.value("RESULTS").toInt(), -1);
    EXPECT_EQ(testsupport::readAll(statePath()), stored);

    // A failed sync keeps the value the request carried.
    sim->failWriteOffset(0x12, ADLX_FAIL);
    // Mode 9 with SyncMotherboard 0 turns sync on, and success would answer 1. With the write at
    // offset 0x12 failing, the reply keeps the 0 the request carried.
    QVariantMap sync = with(lightingRequest(9), "SyncMotherboard", 0);
    const GpuSectionOutcome syncOut = serve(sync);
    EXPECT_EQ(syncOut.reply.value("RESULTS").toInt(), -1);
    EXPECT_EQ(syncOut.reply.value("SyncMotherboard").toInt(), 0);
}

// The last state holds the last request first and, after it, the last record
// of each other card (a card left off stays known off after a restart): never
// two of one card, none without a card, and a bounded number whatever a hand
// edit left in the file.
TEST_F(GpuSection, TheLastStateKeepsEachCardsOwnRecord)
{
    // The gpuIndex of each stored record in file order, with -1 for a record that has none.
    const auto cards = [&] {
        QList<int> out;
        for (const QVariantMap &m : readJsonArrayFile(statePath()))
            out << (m.contains("gpuIndex") ? m.value("gpuIndex").toInt() : -1);
        return out;
    };
    QVariantMap ripple2 = with(lightingRequest(4), "gpuIndex", 2);
    serve(ripple2);
    QVariantMap breathing0 = lightingRequest(3);
    serve(breathing0);
    // Card 0's request is the newest, so its record comes first; card 2's earlier record follows.
    EXPECT_EQ(cards(), QList<int>({0, 2}));
    QVariantMap off2 = with(lightingRequest(4, 0), "gpuIndex", 2);
    serve(off2);
    // Turning card 2 off moves its record to the front with on_off 0, and card 0's record stays
    // behind it.
    ASSERT_EQ(cards(), QList<int>({2, 0}));
    EXPECT_EQ(readJsonArrayFile(statePath()).at(0).value("on_off").toInt(), 0);

    // Sync on card 0 keeps card 0's own effect, although its record was not first.
    QVariantMap sync0 = lightingRequest(9);
    // Mode 9 on card 0 changes only sync. Card 0's record keeps breathing mode 3 from its earlier
    // request, gains SyncMotherboard 1 and moves to the front.
    ASSERT_EQ(serve(sync0).reply.value("RESULTS").toInt(), 1);
    const QList<QVariantMap> saved = readJsonArrayFile(statePath());
    ASSERT_EQ(cards(), QList<int>({0, 2}));
    EXPECT_EQ(saved.at(0).value("selectedMode").toInt(), 3);
    EXPECT_EQ(saved.at(0).value("SyncMotherboard").toInt(), 1);
    EXPECT_EQ(saved.at(1).value("on_off").toInt(), 0);

    // A hand-edited file: many cards, repeats, records naming no card.
    QByteArray edited = "[";
    // Each of the 40 rounds writes four records: one for card i % 30, one with no index, one with
    // index -1 and one with a string index. That gives 160 records, with cards 0 to 9 appearing
    // twice.
    for (int i = 0; i < 40; ++i)
        edited += QByteArray(i ? "," : "") + "{\"gpuIndex\": " + QByteArray::number(i % 30) + ", \"selectedMode\": 1},"
                  + "{\"selectedMode\": 2}, {\"gpuIndex\": -1}, {\"gpuIndex\": \"x\"}";
    edited += "]";
    ASSERT_TRUE(testsupport::writeAll(statePath(), edited));
    QVariantMap card2 = with(lightingRequest(1), "gpuIndex", 2);
    serve(card2);
    const QList<int> kept = cards();
    // After one request for card 2 the file holds 16 records: card 2 first, no card twice, and
    // none reading as -1.
    EXPECT_EQ(kept.size(), 16);
    EXPECT_EQ(kept.value(0), 2);
    EXPECT_EQ(QSet<int>(kept.begin(), kept.end()).size(), kept.size());
    EXPECT_FALSE(kept.contains(-1));
}

TEST_F(GpuSection, RefreshAndReadingsLeaveTheLastStateAlone)
{
    QVariantMap first = lightingRequest(4);
    serve(first);
    const QByteArray saved = testsupport::readAll(statePath());
    ASSERT_FALSE(saved.isEmpty());
    // Refresh, readings, and favourite add, remove and list (modes 11 to 15) leave the last-state
    // file untouched.
    for (int mode : {11, 12, 13, 14, 15}) {
        QVariantMap r = lightingRequest(mode);
        serve(r);
        EXPECT_EQ(testsupport::readAll(statePath()), saved) << mode;
    }
}

TEST_F(GpuSection, FavouritesAddRemoveAndListOncePerEnumeration)
{
    // Mode 13 adds a favourite. The request keeps selectedMode 13 after marking, unlike the
    // lighting modes, where it becomes -1.
    QVariantMap add = lightingRequest(13);
    add["name"] = "1 Breathing";
    add["mode"] = 3;
    const GpuSectionOutcome added = serve(add);
    EXPECT_EQ(added.reply.value("RESULTS").toInt(), 1);
    EXPECT_EQ(add.value("selectedMode").toInt(), 13);  // stays 13
    QVariantList stored = gpu.getUserFavoriteInfo(favoritesPath());
    ASSERT_EQ(stored.size(), 1);
    // The whole request is the record, with its Control, selectedMode and on_off.
    QVariantMap record = lightingRequest(13);
    record["name"] = "1 Breathing";
    record["mode"] = 3;
    EXPECT_EQ(stored[0].toMap(), record);

    QVariantMap add2 = lightingRequest(13);
    add2["name"] = "2 Blink";
    serve(add2);
    QVariantMap add3 = lightingRequest(13);
    add3["name"] = "3 Ripple";
    serve(add3);

    // A place the file does not have: the favourite shown is not there.
    QVariantMap removeFar = with(lightingRequest(14), "gpuIndex", 5);
    const GpuSectionOutcome far = serve(removeFar);
    EXPECT_EQ(far.reply.value("RESULTS").toInt(), -1);
    EXPECT_EQ(far.reply.value("GPU_favoriteList").toList().size(), 3);
    EXPECT_EQ(gpu.getUserFavoriteInfo(favoritesPath()).size(), 3);
    // Removing position 1 drops the second favourite, leaving the first and the third.
    QVariantMap remove = with(lightingRequest(14), "gpuIndex", 1);
    serve(remove);
    stored = gpu.getUserFavoriteInfo(favoritesPath());
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].toMap().value("name").toString(), QString("3 Ripple"));

    QVariantMap list = lightingRequest(15);
    GpuSectionOutcome listed = serve(list);
    EXPECT_EQ(listed.reply.value("selectedMode").toInt(), 15);
    EXPECT_EQ(listed.reply.value("GPU_favoriteList").toList().size(), 2);
    EXPECT_EQ(listed.reply.value("RESULTS").toInt(), 1);
    // A mode 15 listing clears pending, so a second listing in the same enumeration leaves
    // GPU_favoriteList out of the reply.
    EXPECT_EQ(pending, 0);

    QVariantMap again = lightingRequest(15);
    listed = serve(again);
    EXPECT_FALSE(listed.reply.contains("GPU_favoriteList"));
    EXPECT_EQ(listed.reply.value("RESULTS").toInt(), 1);

    pending = 1;  // the next device enumeration arms it again
    QVariantMap third = lightingRequest(15);
    EXPECT_EQ(serve(third).reply.value("GPU_favoriteList").toList().size(), 2);
}

TEST_F(GpuSection, TheFavouriteListIsEmptyWithoutAFile)
{
    QVariantMap list = lightingRequest(15);
    const GpuSectionOutcome out = serve(list);
    EXPECT_TRUE(out.reply.contains("GPU_favoriteList"));
    EXPECT_TRUE(out.reply.value("GPU_favoriteList").toList().isEmpty());
    // The GPU folder exists after the call even when there is nothing to list.
    EXPECT_TRUE(QDir(folder).exists());
}

TEST_F(GpuSection, StoredOutOfRangeValuesAreClampedBeforeTheBus)
{
    QVariantMap request = lightingRequest(1);
    request["brightness_value"] = 1000;
    request["speed_value"] = 500;
    serve(request);
    // Brightness 1000 and speed 500 give the same data bytes as brightness 255 and speed 80 in the
    // single-colour case, so both values are limited before the write.
    ASSERT_EQ(sim->writes().size(), 4u);
    EXPECT_EQ(sim->writes()[1].data, Bytes({1, 255, 20}));
}

// A favourite that could not be stored is not answered as stored: the page
// then shows its retry notice instead of a tile that is gone after a restart.
TEST_F(GpuSection, AFavouriteThatCannotBeStoredIsAFailure)
{
    // Two favourites are stored first, so the file has content to compare against.
    for (int n = 0; n < 2; ++n) {
        QVariantMap add = lightingRequest(13);
        ASSERT_EQ(serve(add).reply.value("RESULTS").toInt(), 1);
    }
    const QByteArray before = testsupport::readAll(favoritesPath());
    ASSERT_FALSE(before.isEmpty());

    struct Case { const char *what; QVariantMap request; };
    const Case cases[] = {
        {"add", lightingRequest(13)},
        {"remove", with(lightingRequest(14), "gpuIndex", 0)},
    };
    for (const Case &c : cases) {
        QVariantMap request = c.request;
        GpuSectionOutcome out;
        {
            testsupport::FileSizeLimit full(16);  // the folder is full
            // The limit is lifted when the block ends, so only this serve runs under it.
            out = serve(request);
        }
        EXPECT_EQ(out.reply.value("RESULTS").toInt(), -1) << c.what;
        // Neither a failed add nor a failed remove changes the favourites file.
        EXPECT_EQ(testsupport::readAll(favoritesPath()), before) << c.what;
    }

    // Nothing to remove from is no failure.
    QFile::remove(favoritesPath());
    // Mode 14 with no favourites file answers 1 and does not create the file.
    QVariantMap none = with(lightingRequest(14), "gpuIndex", 0);
    EXPECT_EQ(serve(none).reply.value("RESULTS").toInt(), 1);
    EXPECT_FALSE(QFile::exists(favoritesPath()));
}
