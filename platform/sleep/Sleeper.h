#pragma once
// Waits of the device protocols (100 ms retries and the like) go through here
// so tests can record them instead of sleeping.
#include <QList>
#include <QMutex>

namespace platform {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleepMs(int ms) = 0;
};

class RealSleeper : public Sleeper {
public:
    void sleepMs(int ms) override;
};

// Records the waits and returns at once.
class RecordingSleeper : public Sleeper {
public:
    void sleepMs(int ms) override;
    QList<int> waits() const;
    int totalMs() const;
    void clear();

private:
    mutable QMutex m_lock;
    QList<int> m_waits;
};

Sleeper &sleeper();
void setSleeper(Sleeper *s);  // nullptr restores the real one
inline void sleepMs(int ms) { sleeper().sleepMs(ms); }

} // namespace platform
