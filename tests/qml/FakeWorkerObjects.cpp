#include "FakeWorkerObjects.h"

FakeThreadObject::FakeThreadObject(QObject *parent) : QObject(parent) {}

QVariantMap FakeThreadObject::lastRequest() const
{
    return m_requests.isEmpty() ? QVariantMap() : m_requests.last().toMap();
}

void FakeThreadObject::clearRequests()
{
    m_requests.clear();
    emit requestsChanged();
}

void FakeThreadObject::clearCalls()
{
    m_calls.clear();
    m_startCount = 0;
    m_stopCount = 0;
    emit callsChanged();
}

int FakeThreadObject::callCount(const QString &name) const
{
    int n = 0;
    for (const QString &call : m_calls) {
        if (call == name || call.startsWith(name + QLatin1Char('(')))
            ++n;
    }
    return n;
}

void FakeThreadObject::setData(QVariantMap data)
{
    if (data == m_data)
        return;
    m_data = data;
    emit dataChanged(m_data);
}

void FakeThreadObject::receiveDataFromQML(QVariantMap data)
{
    m_requests.append(data);
    emit requestsChanged();
    emit requestReceived(data);
}

void FakeThreadObject::stopThread()
{
    stop(QStringLiteral("stopThread"));
}

void FakeThreadObject::start()
{
    ++m_startCount;
    record(QStringLiteral("start"));
    if (m_running)
        return;
    m_running = true;
    emit runningChanged();
    emit started();
}

void FakeThreadObject::emitReply(const QVariantMap &reply)
{
    emit dataChanged(shaped(reply));
}

void FakeThreadObject::record(const QString &call)
{
    m_calls.append(call);
    emit callsChanged();
}

void FakeThreadObject::stop(const QString &call)
{
    ++m_stopCount;
    record(call);
    if (!m_running)
        return;
    m_running = false;
    m_finishedOnce = true;
    emit runningChanged();
    emit finished();
}

void FakeWorker::setDataList(QVariantMap dataList)
{
    if (dataList == m_dataList)
        return;
    m_dataList = dataList;
    emit dataListChanged(m_dataList);
}

void FakeWorker::runWithOrWithoutGUI(QString value)
{
    record(QStringLiteral("runWithOrWithoutGUI(%1)").arg(value));
}

void FakeWorker::controlMonitorThread(int controlValue)
{
    record(QStringLiteral("controlMonitorThread(%1)").arg(controlValue));
}

void FakeWorker::emitListReply(const QVariantMap &dataList)
{
    emit dataListChanged(shaped(dataList));
}

QVariantMap FakeWorker::shaped(const QVariantMap &reply) const
{
    QVariantMap out = reply;
    for (auto it = out.begin(); it != out.end(); ++it) {
        if (it.value().userType() == QMetaType::Nullptr)
            it.value() = QVariant();
    }
    const auto ids = out.find(QStringLiteral("gameIDList"));
    if (ids != out.end())
        ids.value() = ids.value().toStringList();
    return out;
}

void FakeListener::setDataList(QVariantList dataList)
{
    if (dataList == m_dataList)
        return;
    m_dataList = dataList;
    emit dataListChanged(m_dataList);
}

void FakeListener::emitListReply(const QVariantList &dataList)
{
    emit dataListChanged(dataList);
}
