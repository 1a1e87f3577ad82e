// Every thread of the four programs has an owner that stops and joins it
// before what it uses is destroyed. A thread let go (detach, pthread_detach)
// may still run while exit takes the program apart, so each one says why
// that is safe in a comment beginning "Detached:" on its line or in the
// comment just above it: what ends it, and that it uses nothing exit destroys.
#include "ProductCode.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

using layers::Rule;

const Rule kForms[] = {
    {"a detached thread", R"((\.|->)\s*detach\s*\(\s*\)|\bpthread_detach\s*\()"},
};

const layers::Rules &forms()
{
    static const layers::Rules rules(kForms);
    return rules;
}

// Whether a reason (after `marker`) stands on the line or in the "//"
// comment lines right above it (blank lines and code end that comment).
bool hasReason(const QStringList &lines, int index, const QRegularExpression &reason)
{
    if (reason.match(lines[index]).hasMatch())
        return true;
    for (int n = index - 1; n >= 0; --n) {
        const QString line = lines[n].trimmed();
        if (!line.startsWith(QLatin1String("//")))
            return false;
        if (reason.match(line).hasMatch())
            return true;
    }
    return false;
}

// The lines (from 1) of the text that the rules name without a reason.
QList<int> withoutReason(const layers::Rules &rules, const QRegularExpression &reason, const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    QList<int> out;
    for (const layers::Match &m : rules.in(text))
        if (!hasReason(lines, m.line - 1, reason))
            out << m.line;
    return out;
}

// The detached threads of the text without a reason.
QList<int> unexplained(const QString &text)
{
    static const QRegularExpression reason(QStringLiteral(R"(//.*\bDetached:\s*\S)"));
    return withoutReason(forms(), reason, text);
}

// Each line of the product's code that `unexplainedIn` names, as
// "file:line", but in the file `own`.
QStringList unexplainedInTheProduct(QList<int> (*unexplainedIn)(const QString &), int *scanned, const char *own = "")
{
    QStringList found;
    for (const layers::SourceFile &f : layers::sourceFiles(layers::productFolders(), layers::kCode)) {
        ++*scanned;
        if (f.rel == QLatin1String(own))
            continue;
        for (int line : unexplainedIn(f.text))
            found << QStringLiteral("%1:%2").arg(f.rel).arg(line);
    }
    return found;
}

TEST(Threads, EveryDetachedThreadSaysWhyItMayOutliveItsOwner)
{
    int scanned = 0;
    const QStringList found = unexplainedInTheProduct(unexplained, &scanned);
    EXPECT_GT(scanned, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()
                                 << "\n(give the thread an owner that stops and joins it, or say after "
                                    "\"// Detached:\" what ends it and that it uses nothing exit destroys)";
}

// The rule itself, on lines written out.
TEST(Threads, TheRuleTellsAReasonFromNone)
{
    struct Case {
        const char *text;
        bool flagged;
    };
    const Case cases[] = {
        {"    std::thread([] { work(); }).detach();", true},
        {"    t.detach();  // called from a callback on the event thread", true},
        {"    r->thread.detach();", true},
        {"    r->thread . detach ( );", true},
        {"    pthread_detach(tid);", true},
        {"    ::pthread_detach(pthread_self());", true},
        // A reason in an earlier comment that code ends does not count.
        {"    // Detached: ends at its flag.\n    start();\n    t.detach();", true},
        {"    // Detached: ends at its flag.\n\n    t.detach();", true},
        // "Detached:" with nothing after it is no reason.
        {"    t.detach();  // Detached:", true},
        {"    t.detach();  // Detached: ends at its flag; uses only never-destroyed objects", false},
        {"    // Why it is let go.\n    // Detached: it ends when its callback returns.\n    t.detach();", false},
        {"        // Detached: cannot join itself.\n        pthread_detach(pthread_self());", false},
        // No thread let go.
        {"    m_enumerator = enumerator.take();", false},
        {"    source.detach(&arrivals);", false},
        {"    virtual void detach(platform::WakeSignal *) {}", false},
        {"    // t.detach() was here", false},
        {"    log(\"t.detach()\");", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(!unexplained(QString::fromUtf8(c.text)).isEmpty(), c.flagged);
    }
}

// A program that ends without exit's clean-up (a library ended it beside
// running threads, a thread found the X server gone) leaves through
// platform::leaveAtOnce, after the one leave that stops what still runs.
// Any other end without that clean-up (a forked child's, a tool's own)
// says why in a comment beginning "Without clean-up:".
const char kLeave[] = "platform/termination/LeaveBeforeExit.cpp";

const Rule kEndsWithoutCleanUp[] = {
    {"an end without exit's clean-up", R"((?<![\w.>])(?:std\s*::\s*|::\s*)?(?:_Exit|_exit|quick_exit)\s*\()"},
};

QList<int> unexplainedEnds(const QString &text)
{
    static const layers::Rules rules(kEndsWithoutCleanUp);
    static const QRegularExpression reason(QStringLiteral(R"(//.*\bWithout clean-up:\s*\S)"));
    return withoutReason(rules, reason, text);
}

TEST(ProgramEnds, OnlyTheLeaveEndsAProgramWithoutExitsCleanUp)
{
    int scanned = 0;
    const QStringList found = unexplainedInTheProduct(unexplainedEnds, &scanned, kLeave);
    EXPECT_GT(scanned, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()
                                 << "\n(end through platform::leaveAtOnce or platform::leaveFromAnyThread, or say "
                                    "after \"// Without clean-up:\" why this end is not the program's)";
}

// The rule itself, on lines written out.
TEST(ProgramEnds, TheRuleTellsAReasonFromNone)
{
    const struct {
        const char *text;
        bool flagged;
    } cases[] = {
        {"    std::_Exit(1);", true},
        {"    _exit(exitCode);", true},
        {"    ::_exit(127);", true},
        {"    std::quick_exit(2);", true},
        {"    // Without clean-up: the forked child ends before its exec.\n    ::_exit(127);", false},
        {"    ::_exit(0);  // Without clean-up: the first child of the double fork", false},
        {"    // Without clean-up:\n    _exit(1);", true},
        {"    platform::leaveAtOnce(1);", false},
        {"    std::exit(1);", false},
        {"    app.exit(1);", false},
        {"    loop->_exit(1);", false},
        {"    // _exit(1) was here", false},
        {"    qWarning() << \"_exit(\";", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(!unexplainedEnds(QString::fromUtf8(c.text)).isEmpty(), c.flagged);
    }
}

} // namespace
