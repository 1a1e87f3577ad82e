#pragma once
// Where the worker's loop head takes foreground-program records from. The
// real source is the monitor's shared queue, taken with a try-lock so the
// worker never waits for the monitor; tests feed records of their own.
#include "input/ForegroundMonitor.h"
#include "input/GameInfo.h"

class ForegroundSource {
public:
    virtual ~ForegroundSource() = default;
    // Takes at most one record; false when there is none or the queue is busy.
    virtual bool tryTake(ForegroundAppInfo &out) = 0;
    // False only when no record is waiting; never blocks.
    virtual bool mayHaveRecord() const { return true; }
    // A source that can tell when a record arrives posts the signal then
    // (from attach to detach); one that cannot says "may have" always.
    virtual void attach(platform::WakeSignal *) {}
    virtual void detach(platform::WakeSignal *) {}
};

// The monitor's queue (foregroundAppQueue under foregroundQueueMutex).
class MonitorQueueSource : public ForegroundSource {
public:
    bool tryTake(ForegroundAppInfo &out) override;
    bool mayHaveRecord() const override;
    void attach(platform::WakeSignal *signal) override { addForegroundQueueSignal(signal); }
    void detach(platform::WakeSignal *signal) override { removeForegroundQueueSignal(signal); }
};

MonitorQueueSource &monitorQueueSource();
