#pragma once
// Stand-ins for the thread objects that the QML drives ("orvanta_worker",
// "background_listen", "keyboardHook"). They keep the worker-object
// convention of the real classes (property data, slots setData,
// receiveDataFromQML, stopThread, signals dataChanged and dataListChanged)
// and add what a test needs: every request map received, every start and
// stop, and a way to answer with any reply map.
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// What the three fakes share. Not exposed on its own.
class FakeThreadObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap data READ getData WRITE setData NOTIFY dataChanged)
    // Recording, for the tests.
    Q_PROPERTY(QVariantList requests READ requests NOTIFY requestsChanged)
    Q_PROPERTY(QVariantMap lastRequest READ lastRequest NOTIFY requestsChanged)
    Q_PROPERTY(int requestCount READ requestCount NOTIFY requestsChanged)
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(int startCount READ startCount NOTIFY callsChanged)
    Q_PROPERTY(int stopCount READ stopCount NOTIFY callsChanged)

public:
    explicit FakeThreadObject(QObject *parent = nullptr);

    Q_INVOKABLE QVariantMap getData() const { return m_data; }

    QVariantList requests() const { return m_requests; }
    QVariantMap lastRequest() const;
    int requestCount() const { return m_requests.size(); }
    QStringList calls() const { return m_calls; }
    int startCount() const { return m_startCount; }
    int stopCount() const { return m_stopCount; }

    // Test side.
    // Forgets the requests seen so far, those still to be answered too.
    Q_INVOKABLE void clearRequests();
    Q_INVOKABLE void clearCalls();
    Q_INVOKABLE int callCount(const QString &name) const;
    Q_INVOKABLE bool isRunning() const { return m_running; }
    Q_INVOKABLE bool isFinished() const { return m_finishedOnce && !m_running; }
    // A reply as it reaches the window (what emitReply sends), for tests of
    // the pure reply rules.
    Q_INVOKABLE QVariantMap asReply(const QVariantMap &reply) const { return shaped(reply); }

public slots:
    // The convention of the real objects.
    void setData(QVariantMap data);
    void receiveDataFromQML(QVariantMap data);
    void stopThread();
    // QThread's start(); a second start while running does nothing.
    void start();
    // Test side: answer as the object's thread would.
    void emitReply(const QVariantMap &reply);

signals:
    void dataChanged(QVariantMap data);
    void started();
    void finished();
    // Test side.
    void requestReceived(QVariantMap request);
    void requestsChanged();
    void callsChanged();
    void runningChanged();

protected:
    void record(const QString &call);
    void stop(const QString &call);
    // A reply as the real object's thread would build it from the map a
    // test wrote in script; as it is by default.
    virtual QVariantMap shaped(const QVariantMap &reply) const { return reply; }
    // The request queue as the real object's thread keeps it: a request
    // taken, the queue forgotten, a reply sent (which may name what it answers).
    virtual void queued(const QVariantMap &) {}
    virtual void queueCleared() {}
    virtual QVariantMap answering(const QVariantMap &reply) { return reply; }

private:
    QVariantMap m_data;
    QVariantList m_requests;
    QStringList m_calls;
    bool m_running = false;
    bool m_finishedOnce = false;
    int m_startCount = 0;
    int m_stopCount = 0;
};

// "orvanta_worker": its dataList is a map. Its replies get the Qt types the
// real worker puts into them, not the ones a script map converts to:
// "gameIDList" is a QStringList (a sequence in the QML, not an Array), and a
// null is the worker's empty QVariant (undefined in the QML). A mouse reply
// (Control 2) answers a mouse request as the real worker's does: it names
// the request's "requestId" and "currentHID_Path" (when the request had a
// path); a reply a test wrote without them answers the oldest mouse request
// of its runFunction not yet answered.
class FakeWorker : public FakeThreadObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap dataList READ getDataList NOTIFY dataListChanged)

public:
    explicit FakeWorker(QObject *parent = nullptr) : FakeThreadObject(parent) {}
    Q_INVOKABLE QVariantMap getDataList() const { return m_dataList; }
    // The reply as the worker sends it in answer to a request it took (see
    // above), for tests that hand replies to the page's reply steps directly.
    Q_INVOKABLE QVariantMap answer(const QVariantMap &reply) { return shaped(answering(reply)); }
    // Recorded as "openLink(<address>)"; opens nothing.
    Q_INVOKABLE bool openLink(const QString &address)
    {
        record(QStringLiteral("openLink(%1)").arg(address));
        return true;
    }
    // Recorded as "toolRunNoticesShown(<names joined by ,>)".
    Q_INVOKABLE void toolRunNoticesShown(const QStringList &names)
    {
        record(QStringLiteral("toolRunNoticesShown(%1)").arg(names.join(QLatin1Char(','))));
    }

protected:
    QVariantMap shaped(const QVariantMap &reply) const override;
    void queued(const QVariantMap &request) override;
    void queueCleared() override { m_unanswered.clear(); }
    QVariantMap answering(const QVariantMap &reply) override;

public slots:
    void setDataList(QVariantMap dataList);
    void stopTerminate() { stop(QStringLiteral("stopTerminate")); }
    // Recorded as "runWithOrWithoutGUI(<value>)" and "controlMonitorThread(<value>)".
    void runWithOrWithoutGUI(QString value);
    void controlMonitorThread(int controlValue);
    // Test side: emits dataListChanged as the worker does with the game list.
    void emitListReply(const QVariantMap &dataList);

signals:
    void dataListChanged(QVariantMap dataList);

private:
    QVariantMap m_dataList;
    // Mouse requests not yet answered, oldest first.
    QList<QVariantMap> m_unanswered;
};

// "background_listen": its dataList is a list.
class FakeListener : public FakeThreadObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList dataList READ getDataList NOTIFY dataListChanged)

public:
    explicit FakeListener(QObject *parent = nullptr) : FakeThreadObject(parent) {}
    Q_INVOKABLE QVariantList getDataList() const { return m_dataList; }

public slots:
    void setDataList(QVariantList dataList);
    void stopTerminate() { stop(QStringLiteral("stopTerminate")); }
    void emitListReply(const QVariantList &dataList);

signals:
    void dataListChanged(QVariantList dataList);

private:
    QVariantList m_dataList;
};

// "keyboardHook": the real hook has no dataList.
class FakeKeyboardHook : public FakeThreadObject {
    Q_OBJECT

public:
    explicit FakeKeyboardHook(QObject *parent = nullptr) : FakeThreadObject(parent) {}
};
