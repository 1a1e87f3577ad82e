#pragma once
// Replies a thread object sends, gathered on its thread and read on the
// test's. Each is kept and handed out as a copy that shares no data with the
// other thread: Qt's implicit sharing counts references with atomics the
// race checker cannot pair with the lock.
#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QVariantMap>

#include <mutex>
#include <utility>
#include <vector>

namespace testsupport {

class GatheredReplies {
public:
    void add(const QVariantMap &m)
    {
        QVariantMap copy = cloned(m);
        std::lock_guard<std::mutex> l(m_lock);
        m_list.push_back(std::move(copy));
    }
    QList<QVariantMap> all() const
    {
        std::lock_guard<std::mutex> l(m_lock);
        QList<QVariantMap> copy;
        for (const QVariantMap &m : m_list)
            copy.append(cloned(m));
        return copy;
    }

private:
    static QVariantMap cloned(const QVariantMap &m)
    {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << m;
        }
        QDataStream in(bytes);
        QVariantMap copy;
        in >> copy;
        return copy;
    }

    mutable std::mutex m_lock;
    std::vector<QVariantMap> m_list;
};

} // namespace testsupport
