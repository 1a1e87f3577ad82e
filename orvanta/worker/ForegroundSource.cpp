/*
 * Takes foreground-program records from the monitor's shared queue using try-locks, so the worker
 * never blocks on the monitor; one static instance serves the whole program.
 */
#include "ForegroundSource.h"

bool MonitorQueueSource::tryTake(ForegroundAppInfo &out)
{
    std::unique_lock<std::mutex> lock(foregroundQueueMutex, std::try_to_lock);
    if (!lock.owns_lock() || foregroundAppQueue.empty())
        return false;
    out = foregroundAppQueue.front();
    foregroundAppQueue.pop_front();
    return true;
}

bool MonitorQueueSource::mayHaveRecord() const
{
    std::unique_lock<std::mutex> lock(foregroundQueueMutex, std::try_to_lock);
    // A lock held by another thread counts as "may have", so the caller never idles past a record.
    return !lock.owns_lock() || !foregroundAppQueue.empty();
}

MonitorQueueSource &monitorQueueSource()
{
    static MonitorQueueSource source;
    return source;
}
