// The macro editor end to end: the real main window and page, the real
// keyboard hook over scripted key events, the real worker serving one turn
// at a time and a simulated wired mouse behind the HID seam.
#include <QFile>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "MouseWindowFixture.h"
#include "TestSupport.h"
#include "worker/ORVANTA.h"
#include "input/KEYBOARD_HOOK.h"
#include "platform/keyhook/KeyEvents.h"

namespace {

const char kPath[] = "/sim/macro-mouse";

class MacroE2E : public mousewindow::MouseWindowFixture {
protected:
    void SetUp() override
    {
        startWorker(kPath);

        keyboardHookState.reset();
        hook = std::make_unique<KEYBOARD_HOOK>();
        hook->setKeyEventSource(&keys);

        startEngine();
        ASSERT_NO_FATAL_FAILURE(loadMainWindow(hook.get()));
        serve();  // the device list
        const int item = eval("(function(){ for (var i = 0; i < mainPathViewModel.count; ++i)"
                              " if (mainPathViewModel.get(i).deviceType === 2) return i; return -1 })()")
                             .toInt();
        ASSERT_GE(item, 0);
        eval(QStringLiteral("chooseDevice(%1)").arg(item));
        serve();  // the whole-mouse read
    }
    void TearDown() override
    {
        hook->stopThread();
        hook->wait();
        engine.reset();
        hook.reset();
        MouseWindowFixture::TearDown();
    }

    QVariant macroPanel(const QString &js)
    {
        return eval(QStringLiteral("(function(mp, bp){ return %1 })(dynamicPageMouse.item.macroPanelLoader.item,"
                                   " dynamicPageMouse.item.buttonPanelLoader.item)")
                        .arg(js));
    }
    uint8_t buttonOfActiveProfile(int button)
    {
        const auto s = mouse->state();
        return s.profiles[size_t(s.activeProfile - 1)].buttons[size_t(button - 1)];
    }
    QString macroFile() const { return dir.path() + "/Mouse/UserMacroKeyData.json"; }
    // Records a press of A from button 2's macro panel, not saved yet.
    void recordAPress()
    {
        macroPanel("(bp.selectButton(2), bp.chooseMoreFunction(3), mp.editorShown)");
        keys.pushKey(0x41, 30, true);
        keys.pushKey(0x41, 30, false);
        macroPanel("mp.addMacro()");
        ASSERT_TRUE(testsupport::waitUntil([&] {
            QCoreApplication::processEvents();
            return macroPanel("mp.actionsNum").toInt() == 2;
        }));
        macroPanel("mp.stopRecording()");
    }
    // Records a press of A as a macro from button 2's panel and saves it.
    void recordOneKeyMacro()
    {
        ASSERT_NO_FATAL_FAILURE(recordAPress());
        macroPanel("mp.saveMacro()");
        serve();
    }

    platform::ScriptedKeyEventSource keys;
    std::unique_ptr<KEYBOARD_HOOK> hook;
};

// 200 key events recorded: the page keeps the 179 that the mouse takes, the
// worker stores them and points the button at them.
TEST_F(MacroE2E, LongRecordingIsCutAtTheLimitAndStored)
{
    macroPanel("(bp.selectButton(2), bp.chooseMoreFunction(3), mp.editorShown)");
    ASSERT_TRUE(macroPanel("mp.editorShown").toBool());
    for (int i = 0; i < 100; ++i) {
        keys.pushKey(0x41 + uint32_t(i % 5), 30, true);
        keys.pushKey(0x41 + uint32_t(i % 5), 30, false);
    }
    macroPanel("mp.addMacro()");
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return !macroPanel("mp.recording").toBool();
    }));
    EXPECT_EQ(macroPanel("mp.actionsNum").toInt(), 179);
    EXPECT_TRUE(macroPanel("mp.limitNoticeShown").toBool());

    macroPanel("mp.saveMacro()");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 7);
    EXPECT_EQ(lastRequest().value("Actions").toList().size(), 179);
    serve();
    EXPECT_FALSE(eval("dynamicPageMouse.item.failureNotice.visible").toBool());
    EXPECT_TRUE(QFile::exists(macroFile()));
    EXPECT_EQ(mouse->state().macros.count(32), 1u);  // slot 1
    EXPECT_EQ(buttonOfActiveProfile(2), 1);
    EXPECT_EQ(macroPanel("mp.macroModel.count").toInt(), 1);
    EXPECT_EQ(macroPanel("bp.labelOf(2)").toString(), "Macro 01");
}

// A row whose macro is no longer stored (its file removed meanwhile): the
// worker leaves the button alone and the page's list follows what is stored.
TEST_F(MacroE2E, ApplyingASlotThatHoldsNoMacroChangesNoButton)
{
    ASSERT_NO_FATAL_FAILURE(recordOneKeyMacro());
    ASSERT_EQ(macroPanel("mp.macroModel.count").toInt(), 1);
    ASSERT_TRUE(QFile::remove(macroFile()));

    const uint8_t before = buttonOfActiveProfile(3);
    macroPanel("(bp.selectButton(3), bp.chooseMoreFunction(3), mp.selectRow(0), mp.applyMacro())");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 7);
    ASSERT_EQ(lastRequest().value("selectMacrokey").toInt(), 1);
    serve();
    EXPECT_EQ(buttonOfActiveProfile(3), before);
    EXPECT_EQ(macroPanel("mp.macroModel.count").toInt(), 0);
    EXPECT_EQ(macroPanel("mp.checkMacroKey[1]").toInt(), 0);
    EXPECT_NE(macroPanel("bp.labelOf(3)").toString(), "Macro 01");
}

// A recorded macro the mouse refused or never answered is neither stored nor
// listed: the list shows what is stored, the slot stays free, the button
// keeps its label, and the page says the save failed.
TEST_F(MacroE2E, AMacroTheMouseDidNotTakeIsNotListed)
{
    for (const auto &f : mousewindow::kMouseFaults) {
        SCOPED_TRACE(f.name);
        const QString label = macroPanel("bp.labelOf(2)").toString();
        ASSERT_NO_FATAL_FAILURE(recordAPress());
        failSets(f);
        macroPanel("mp.saveMacro()");
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 7);
        serve();
        mouse->setFaults({});
        EXPECT_TRUE(eval("dynamicPageMouse.item.failureNotice.visible").toBool());
        EXPECT_FALSE(QFile::exists(macroFile()) && testsupport::readAll(macroFile()).contains("Macro 01"));
        EXPECT_EQ(macroPanel("mp.macroModel.count").toInt(), 0);
        EXPECT_EQ(macroPanel("mp.checkMacroKey[1]").toInt(), 0);
        EXPECT_EQ(macroPanel("bp.labelOf(2)").toString().toStdString(), label.toStdString());
        eval("dynamicPageMouse.item.failureNotice.visible = false");
    }
}

// A deletion that could not be saved (the folder takes no writes) keeps the
// row and says why; the file still holds the macro. Saved, the row goes.
TEST_F(MacroE2E, AMacroDeletionThatCouldNotBeSavedKeepsItsRow)
{
    ASSERT_NO_FATAL_FAILURE(recordOneKeyMacro());
    ASSERT_EQ(macroPanel("mp.macroModel.count").toInt(), 1);
    const QByteArray stored = testsupport::readAll(macroFile());
    ASSERT_TRUE(stored.contains("Macro 01"));

    macroPanel("(mp.askDelete(0), mp.confirmDelete())");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 36);
    {
        testsupport::FileSizeLimit limit(0);
        serve();
    }
    EXPECT_TRUE(eval("dynamicPageMouse.item.failureNotice.visible").toBool());
    EXPECT_TRUE(eval("dynamicPageMouse.item.failureNotice.reason").toString().contains("could not be saved"));
    EXPECT_EQ(macroPanel("mp.macroModel.count").toInt(), 1);
    EXPECT_EQ(macroPanel("mp.checkMacroKey[1]").toInt(), 1);
    EXPECT_EQ(testsupport::readAll(macroFile()), stored);

    eval("dynamicPageMouse.item.failureNotice.visible = false");
    macroPanel("(mp.askDelete(0), mp.confirmDelete())");
    serve();
    EXPECT_FALSE(eval("dynamicPageMouse.item.failureNotice.visible").toBool());
    EXPECT_EQ(macroPanel("mp.macroModel.count").toInt(), 0);
    EXPECT_FALSE(testsupport::readAll(macroFile()).contains("Macro 01"));
}

// The worker on its own thread and a slow mouse that holds the first write
// until the clicks have landed: a macro put on two buttons, the second
// refused by the mouse; then two macros deleted, the second refused by the
// data folder. Each answer settles its own request: the labels, the list,
// the mouse and the file agree, also when the page reads the mouse afresh.
TEST_F(MacroE2E, MacroClicksBeforeTheWorkerAnswersEndOnWhatTheMouseHolds)
{
    ASSERT_NO_FATAL_FAILURE(recordOneKeyMacro());
    ASSERT_NO_FATAL_FAILURE(recordOneKeyMacro());
    ASSERT_EQ(macroPanel("mp.macroModel.count").toInt(), 2);
    const std::string first = macroPanel("mp.macroModel.get(0).name").toString().toStdString();
    const std::string second = macroPanel("mp.macroModel.get(1).name").toString().toStdString();
    const std::string label4 = macroPanel("bp.labelOf(4)").toString().toStdString();
    const uint8_t button4 = buttonOfActiveProfile(4);

    std::atomic<int> refuseAfter{-1};
    std::mutex refusing;
    bool byFolder = false;
    std::unique_ptr<testsupport::FileSizeLimit> noWrites;
    QObject::connect(worker.get(), &ORVANTA::dataChanged, worker.get(), [&](const QVariantMap &r) {
        if (r.value("requestId").toInt() != refuseAfter.load())
            return;
        std::lock_guard<std::mutex> l(refusing);
        if (byFolder) {
            if (!noWrites)
                noWrites = std::make_unique<testsupport::FileSizeLimit>(0);
        } else
            failSets({"refused", false, true});
    }, Qt::DirectConnection);
    auto settle = [&] {
        return testsupport::waitUntilSettled([&] { return !worker->requestPending() && worker->waitingForArrival(); });
    };
    // Refused from click refusedFrom on.
    auto clicks = [&](const std::vector<const char *> &list, size_t refusedFrom, bool folder) {
        byFolder = folder;
        mouse->hold();
        int before = 0;
        for (size_t c = 0; c < list.size(); ++c) {
            macroPanel(QString::fromLatin1(list[c]));
            if (c + 1 == refusedFrom)
                before = eval("requestSerial").toInt();
            if (c == 0) {
                ASSERT_TRUE(mouse->waitUntilAWriteWaits(30000));
            }
        }
        refuseAfter = before;
        mouse->letGo();
        ASSERT_TRUE(settle());
        refuseAfter = -1;
        mouse->setFaults({});
        std::lock_guard<std::mutex> l(refusing);
        noWrites.reset();
    };
    worker->start();
    {
        SCOPED_TRACE("a macro on two buttons, the second refused");
        ASSERT_NO_FATAL_FAILURE(clicks({"(bp.selectButton(3), bp.chooseMoreFunction(3), mp.selectRow(0), mp.applyMacro())",
                                        "(bp.selectButton(4), bp.chooseMoreFunction(3), mp.selectRow(0), mp.applyMacro())"},
                                       1, false));
        EXPECT_TRUE(eval("dynamicPageMouse.item.failureNotice.visible").toBool());
        EXPECT_EQ(macroPanel("bp.labelOf(3)").toString().toStdString(), first);
        EXPECT_EQ(macroPanel("bp.labelOf(4)").toString().toStdString(), label4);
        EXPECT_EQ(buttonOfActiveProfile(4), button4);
        eval("dynamicPageMouse.item.failureNotice.visible = false");
    }
    {
        SCOPED_TRACE("two macros deleted beside a button, the second refused");
        ASSERT_NO_FATAL_FAILURE(clicks({"(bp.selectButton(5), bp.chooseMoreFunction(3), mp.selectRow(0), mp.applyMacro())",
                                        "(mp.askDelete(1), mp.confirmDelete())",
                                        "(mp.askDelete(0), mp.confirmDelete())"},
                                       2, true));
        EXPECT_TRUE(eval("dynamicPageMouse.item.failureNotice.visible").toBool());
        const QByteArray stored = testsupport::readAll(macroFile());
        EXPECT_TRUE(stored.contains(QByteArray::fromStdString(first))) << stored.toStdString();
        EXPECT_FALSE(stored.contains(QByteArray::fromStdString(second))) << stored.toStdString();
        ASSERT_EQ(macroPanel("mp.macroModel.count").toInt(), 1);
        EXPECT_EQ(macroPanel("mp.macroModel.get(0).name").toString().toStdString(), first);
        EXPECT_EQ(macroPanel("bp.labelOf(5)").toString().toStdString(), first);
    }
    // Read afresh from the mouse and the files: the same labels and list.
    const std::string shown = macroPanel("[bp.labelOf(3), bp.labelOf(4), bp.labelOf(5), mp.macroModel.count].join()")
                                  .toString().toStdString();
    eval("chooseDevice(mainPathViewModel.count > 0 ? (function(){ for (var i = 0; i < mainPathViewModel.count; ++i)"
         " if (mainPathViewModel.get(i).deviceType === 2) return i; return 0 })() : 0)");
    ASSERT_TRUE(settle());
    EXPECT_EQ(macroPanel("[bp.labelOf(3), bp.labelOf(4), bp.labelOf(5), mp.macroModel.count].join()")
                  .toString().toStdString(), shown) << "read afresh";
    worker->stopThread();
    ASSERT_TRUE(worker->wait(30000));
}

// A combination caught by the real hook reaches the mouse by its key's name:
// Ctrl held and Up pressed puts Ctrl and the Up arrow on the button.
TEST_F(MacroE2E, KeyCombinationWithANamedKeyReachesTheMouse)
{
    const auto button = [&](int b) {
        const auto s = mouse->state();
        const auto &p = s.profiles[size_t(s.activeProfile - 1)];
        return std::vector<uint8_t>(p.redefined.begin() + (b - 1) * 3, p.redefined.begin() + b * 3);
    };
    macroPanel("(bp.selectButton(3), bp.openKeyEditor())");
    keys.pushKey(0xA2, 29, true);
    keys.pushKey(0x26, 72, true);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return macroPanel("bp.keyField.text").toString() == "Ctrl+Up";
    }));
    macroPanel("bp.applyKeyEditor()");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 3);
    EXPECT_EQ(lastRequest().value("profileButtonsData5").toString(), "Ctrl");
    EXPECT_EQ(lastRequest().value("profileButtonsData6").toString(), "Up");
    serve();
    EXPECT_FALSE(eval("dynamicPageMouse.item.failureNotice.visible").toBool());
    EXPECT_EQ(macroPanel("bp.labelOf(3)").toString(), "Ctrl+Up");
    EXPECT_EQ(button(3), (std::vector<uint8_t>{1, 1, 82}));
}

// Every key the hook names joins a combination by a name the mouse's key
// table knows, so the button gets that key; a key without a name
// leaves "Ctrl+" alone (F13), which is refused with a notice and changes nothing.
// The key events are those the desktop source gives these keys (checked
// against a real X server in DesktopKeyboard.EveryMouseKeyIsNamedInEveryLayout).
TEST_F(MacroE2E, EveryNamedKeyReachesTheMouseAndOthersAreRefused)
{
    const auto button = [&](int b) {
        const auto s = mouse->state();
        const auto &p = s.profiles[size_t(s.activeProfile - 1)];
        return std::vector<uint8_t>(p.redefined.begin() + (b - 1) * 3, p.redefined.begin() + b * 3);
    };
    struct Case {
        uint32_t vk;
        uint32_t sc;
        const char *shown;
        uint8_t usage;  // 0: refused
    } const cases[] = {
        {0x2D, 82, "Ctrl+Insert", 0x49},   {0x24, 71, "Ctrl+Home", 0x4A},    {0x2E, 83, "Ctrl+Delete", 0x4C},
        {0x23, 79, "Ctrl+End", 0x4D},      {0x21, 73, "Ctrl+PageUp", 0x4B},  {0x22, 81, "Ctrl+PageDown", 0x4E},
        {0x61, 79, "Ctrl+1", 30},          {0xDC, 43, "Ctrl+\\", 49},        {0xC0, 41, "Ctrl+`", 53},
        {0xBA, 39, "Ctrl+;", 51},          {0x13, 69, "Ctrl+Pause", 72},
        {0x7C, 100, "Ctrl+", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        const std::vector<uint8_t> before = button(3);
        macroPanel("(bp.selectButton(3), bp.openKeyEditor())");
        keys.pushKey(0xA2, 29, true);
        keys.pushKey(c.vk, c.sc, true);
        keys.pushKey(c.vk, c.sc, false);
        keys.pushKey(0xA2, 29, false);
        ASSERT_TRUE(testsupport::waitUntil([&] {
            QCoreApplication::processEvents();
            return macroPanel("bp.keyField.text").toString() == QString::fromUtf8(c.shown);
        }));
        macroPanel("bp.applyKeyEditor()");
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 3);
        serve();
        const bool notice = eval("dynamicPageMouse.item.failureNotice.visible").toBool();
        if (c.usage) {
            EXPECT_FALSE(notice);
            EXPECT_EQ(button(3), (std::vector<uint8_t>{1, 1, c.usage}));
        } else {
            EXPECT_TRUE(notice);
            EXPECT_TRUE(eval("dynamicPageMouse.item.failureNotice.reason").toString().contains("refused"));
            EXPECT_EQ(button(3), before);
            eval("dynamicPageMouse.item.failureNotice.visible = false");
        }
        hook->wait(5000);
    }
}

// A recorded macro's keys never reach the log unless key logging is on
// (it is off here): not in the worker's lines, not in the packet dump.
TEST_F(MacroE2E, RecordedKeystrokesStayOutOfTheLog)
{
    QStringList log;
    static QStringList *sink = nullptr;
    sink = &log;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
        if (sink)
            sink->append(m);
    });
    macroPanel("(bp.selectButton(2), bp.chooseMoreFunction(3), mp.editorShown)");
    // Z, X, Q: usages 1D, 1B, 14.
    for (uint32_t vk : {0x5Au, 0x58u, 0x51u}) {
        keys.pushKey(vk, 44, true);
        keys.pushKey(vk, 44, false);
    }
    macroPanel("mp.addMacro()");
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return macroPanel("mp.actionsNum").toInt() == 6;
    }));
    macroPanel("mp.stopRecording()");
    macroPanel("mp.saveMacro()");
    serve();
    qInstallMessageHandler(previous);
    sink = nullptr;
    EXPECT_EQ(mouse->state().macros.count(32), 1u);
    const QString all = log.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("not logged")));
    for (const char *record : {"01 00 1D 00 64", "01 00 1B 00 64", "01 00 14 00 64", "Key:  \"Z\"", "Key:  Z"})
        EXPECT_FALSE(all.contains(QLatin1String(record))) << record;
}

} // namespace

// Leaving the editor puts the buttons whose macro was deleted back to their
// defaults: the labels change only for what the mouse took, so a refusal
// leaves the button and its label as the mouse still has them.
TEST_F(MacroE2E, ButtonDefaultsTheMouseRefusedKeepTheirLabels)
{
    ASSERT_NO_FATAL_FAILURE(recordOneKeyMacro());
    ASSERT_EQ(macroPanel("bp.labelOf(2)").toString(), QString("Macro 01"));
    const uint8_t withMacro = buttonOfActiveProfile(2);
    macroPanel("(mp.askDelete(0), mp.confirmDelete())");
    serve();
    ASSERT_EQ(macroPanel("mp.macroModel.count").toInt(), 0);

    failSets(mousewindow::kMouseFaults[0]);
    macroPanel("mp.leaveEditor()");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 37);
    serve();
    mouse->setFaults({});
    EXPECT_TRUE(eval("dynamicPageMouse.item.failureNotice.visible").toBool());
    EXPECT_EQ(buttonOfActiveProfile(2), withMacro);
    EXPECT_EQ(macroPanel("bp.labelOf(2)").toString(), QString("Macro 01"));
    eval("dynamicPageMouse.item.failureNotice.visible = false");

    // Taken: the label follows.
    macroPanel("(bp.selectButton(2), bp.chooseMoreFunction(3), mp.editorShown)");
    macroPanel("mp.leaveEditor()");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 37);
    serve();
    EXPECT_FALSE(eval("dynamicPageMouse.item.failureNotice.visible").toBool());
    EXPECT_NE(buttonOfActiveProfile(2), withMacro);
    EXPECT_NE(macroPanel("bp.labelOf(2)").toString(), QString("Macro 01"));
}

// Long key names recorded through the keyboard hook stay in the Key column:
// set smaller where needed, never over the Input column, and the header's
// columns stand where the rows' do, at the smallest and a large window.
TEST_F(MacroE2E, LongKeyNamesStayInTheirColumnUnderTheirHeader)
{
    auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
    ASSERT_TRUE(window);
    window->show();
    macroPanel("(bp.selectButton(2), bp.chooseMoreFunction(3), mp.editorShown)");
    ASSERT_TRUE(macroPanel("mp.editorShown").toBool());
    for (uint32_t vk : {0x08u, 0x14u, 0x90u, 0x2Cu}) {  // Backspace, CapsLock, NumLock, PrintScreen
        keys.pushKey(vk, 30, true);
        keys.pushKey(vk, 30, false);
    }
    macroPanel("mp.addMacro()");
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return macroPanel("mp.actionsNum").toInt() == 8;
    }));
    macroPanel("mp.stopRecording()");
    ASSERT_EQ(macroPanel("mp.actionModel.get(0).key").toString(), QStringLiteral("Backspace"));

    // The rows and the header found by what they show: a row is the parent
    // of its key's text, its columns are that row's children in order.
    const char kColumns[] = R"JS((function(mp) {
        var out = []
        function findText(item, text) {
            if (item.text !== undefined && String(item.text) === text && item.visible) return item
            for (var i = 0; i < item.children.length; ++i) { var f = findText(item.children[i], text); if (f) return f }
            return null
        }
        function find(item, name) {
            if (item.objectName === name) return item
            for (var i = 0; i < item.children.length; ++i) { var f = find(item.children[i], name); if (f) return f }
            return null
        }
        function xOf(it) { return it.mapToItem(null, 0, 0).x }
        var list = find(mp, "actionList")
        var hKey = findText(mp, "Key"), hInput = findText(mp, "Input"), hAction = findText(mp, "Action Settings")
        if (!list || !hKey || !hInput || !hAction)
            return "no action list or header"
        for (var r = 0; r < mp.actionModel.count; ++r) {
            var name = mp.actionModel.get(r).key
            var key = findText(list, name)
            if (!key) { out.push(name + ": no row"); continue }
            var row = key.parent
            var input = row.children[1]
            var last = row.children[row.children.length - 1]
            if (xOf(key) + key.contentWidth > xOf(input) + 0.5)
                out.push(name + ": the key runs into the Input column")
            if (key.truncated)
                out.push(name + ": the key is cut")
            if (Math.abs(xOf(key) - xOf(hKey)) > 1 || Math.abs(xOf(input) - xOf(hInput)) > 1
                || Math.abs(xOf(row.children[2]) - xOf(hAction)) > 1)
                out.push(name + ": the row's columns are not under the header's")
            if (xOf(last) + last.width > xOf(list) + list.width + 0.5)
                out.push(name + ": the row runs out of the list")
        }
        return out.join("\n")
    }))JS";
    for (const QSize &size : {QSize(1365, 768), QSize(2560, 1440)}) {
        window->resize(size);
        QString problems;
        testsupport::waitUntil([&] {
            QCoreApplication::processEvents();
            problems = macroPanel(QStringLiteral("(%1)(mp)").arg(QLatin1String(kColumns))).toString();
            return window->width() == size.width() && problems.isEmpty();
        }, 5000);
        EXPECT_TRUE(problems.isEmpty()) << size.width() << "x" << size.height() << ":\n" << problems.toStdString();
    }
    macroPanel("mp.cancelRecording()");
}
