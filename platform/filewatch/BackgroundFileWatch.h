#pragma once
// A FileWatch whose events a thread of its own takes as they come, so a
// poller's look with nothing new is one atomic load and no system call: a
// program that sleeps in a tray and looks ten times a second wakes for its
// sleep alone.
//
// A change is seen once that thread has taken it, a moment after it was
// made, not at the very next instruction. Another folder taking the watched
// one's path sends no event: the thread asks every ten seconds. Where the
// thread cannot run (none could be started, or its wait failed), every look
// falls back to the FileWatch's own non-blocking read, and a missing folder
// still reads as "changed" until it is back, as with a FileWatch.
//
// A poller that waits until something arrives passes onPending: the thread
// calls it (without the watch's lock) each time mayHaveChanged() turns true.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/filewatch/FileWatch.h"

namespace platform {

class BackgroundFileWatch {
public:
    explicit BackgroundFileWatch(const std::string &filePath, std::function<void()> onPending = {});
    ~BackgroundFileWatch();
    BackgroundFileWatch(const BackgroundFileWatch &) = delete;
    BackgroundFileWatch &operator=(const BackgroundFileWatch &) = delete;

    const std::string &path() const { return m_watch.path(); }
    // True when the file may have changed since the previous call (the first
    // call answers true).
    bool changedSinceLastLook();
    // False when the next look will answer false; no system call, no lock.
    bool mayHaveChanged() const { return m_pending.load(std::memory_order_acquire); }
    // True while the thread takes the events (false after a fallback).
    bool inBackground() const { return m_running.load(std::memory_order_acquire); }

private:
    void run();
    void wakeThread();
    void tellPending();

    std::mutex m_lock;
    FileWatch m_watch;           // under m_lock
    bool m_changed = true;       // under m_lock: the first look answers true
    bool m_stop = false;         // under m_lock
    // Something to hand over: set with m_lock held, read without it first.
    std::atomic<bool> m_pending{true};
    std::atomic<bool> m_running{false};
    int m_wake = -1;             // eventfd: stop, or the watch's descriptor changed
    std::function<void()> m_onPending;  // set before the thread starts
    std::thread m_thread;
};

} // namespace platform
