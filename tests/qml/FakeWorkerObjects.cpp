/*
 * Test doubles for the objects the QML drives. FakeThreadObject records every request map and
 * every recorded call, counts starts and stops, and raises its signals only when state really
 * changes. The subclass hooks let FakeWorker track requests: receiveDataFromQML passes each
 * request to queued, clearRequests calls queueCleared, and emitReply sends a test's map through
 * answering and then shaped before emitting dataChanged. FakeWorker uses these hooks to keep its
 * unanswered mouse requests and to give replies Qt types. FakeListener only stores its list and
 * passes list replies on unchanged.
 */
#include "FakeWorkerObjects.h"

FakeThreadObject::FakeThreadObject(QObject *parent) : QObject(parent) {}

QVariantMap FakeThreadObject::lastRequest() const
{
    // Returns an empty map when nothing has been received yet.
    return m_requests.isEmpty() ? QVariantMap() : m_requests.last().toMap();
}

void FakeThreadObject::clearRequests()
{
    m_requests.clear();
    // Done before the signal so that FakeWorker's unanswered mouse requests are gone when QML
    // reacts to the change.
    queueCleared();
    emit requestsChanged();
}

void FakeThreadObject::clearCalls()
{
    m_calls.clear();
    // The counters are reset here as well because their properties use callsChanged as their
    // notify signal.
    m_startCount = 0;
    m_stopCount = 0;
    emit callsChanged();
}

int FakeThreadObject::callCount(const QString &name) const
{
    int n = 0;
    for (const QString &call : m_calls) {
        // Also matches a recorded name followed by "(", so "runWithOrWithoutGUI" counts
        // "runWithOrWithoutGUI(1)". "stop" does not match "stopThread".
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
    // The hook runs before either signal, so a requestReceived handler that answers at once finds
    // the request already queued.
    queued(data);
    emit requestsChanged();
    emit requestReceived(data);
}

void FakeThreadObject::stopThread()
{
    stop(QStringLiteral("stopThread"));
}

void FakeThreadObject::start()
{
    // Counted and recorded even while running, so a repeated start shows in calls; the signals
    // come only when the state changes.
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
    // The reply is matched to a request first, so the requestId and path it gains are also passed
    // through the type shaping.
    emit dataChanged(shaped(answering(reply)));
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
    // Each stop call counts, but only the first one after a start emits finished. m_finishedOnce
    // stays set, so isFinished is true until the next start.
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
    // List replies get the same type shaping as dataChanged replies; FakeListener passes its list
    // on unshaped.
    emit dataListChanged(shaped(dataList));
}

void FakeWorker::queued(const QVariantMap &request)
{
    // The worker answers a mouse request only when it names a function.
    if (request.value(QStringLiteral("Control")).toInt() == 2
        && request.value(QStringLiteral("runFunction")).toInt() >= 1)
        m_unanswered.append(request);
}

QVariantMap FakeWorker::answering(const QVariantMap &reply)
{
    static const QString id = QStringLiteral("requestId");
    static const QString path = QStringLiteral("currentHID_Path");
    static const QString fn = QStringLiteral("runFunction");
    // Only mouse replies are matched to requests; any other reply is returned as written.
    if (reply.value(QStringLiteral("Control")).toInt() != 2)
        return reply;
    QVariantMap out = reply;
    for (int i = 0; i < m_unanswered.size(); ++i) {
        const QVariantMap &request = m_unanswered.at(i);
        const bool named = reply.contains(id);
        // A reply that carries a requestId matches only by id. One without it takes the oldest
        // request with the same runFunction. Example: queued {runFunction 3, requestId 7} and
        // {runFunction 3, requestId 8}, reply {Control 2, runFunction 3}: the first gains
        // requestId 7, and the same reply sent again gains 8.
        if (named ? request.value(id) != reply.value(id)
                  : request.value(fn).toInt() != reply.value(fn).toInt())
            continue;
        if (!named && request.contains(id))
            out.insert(id, request.value(id));
        // A path the reply already has is kept; an empty request path is not copied.
        if (!reply.contains(path) && !request.value(path).toString().isEmpty())
            out.insert(path, request.value(path));
        // Each reply uses up at most one request. A reply that matches none goes out as written.
        m_unanswered.removeAt(i);
        break;
    }
    return out;
}

QVariantMap FakeWorker::shaped(const QVariantMap &reply) const
{
    QVariantMap out = reply;
    for (auto it = out.begin(); it != out.end(); ++it) {
        // A script null arrives as a Nullptr-typed QVariant and is turned into an invalid
        // QVariant.
        if (it.value().userType() == QMetaType::Nullptr)
            it.value() = QVariant();
    }
    const auto ids = out.find(QStringLiteral("gameIDList"));
    // Only present keys are converted; a map without gameIDList keeps no such key.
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
