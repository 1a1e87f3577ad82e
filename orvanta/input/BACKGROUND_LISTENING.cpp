#include "BACKGROUND_LISTENING.h"

#include <QDebug>

BACKGROUND_LISTENING::BACKGROUND_LISTENING() = default;
BACKGROUND_LISTENING::~BACKGROUND_LISTENING()
{
    requestInterruption();
    stopFlag = true;
    qDebug() << "~BACKGROUND_LISTENING()";
    wait();
}
QVariantMap BACKGROUND_LISTENING::getData() const { return data; }
QVariantList BACKGROUND_LISTENING::getDataList() const { return dataList; }
BACKGROUND_LISTENING::Decoded BACKGROUND_LISTENING::decodeReport(const QByteArray &) { return Decoded(); }
int BACKGROUND_LISTENING::launchButtonByPosition(int) { return -1; }
QString BACKGROUND_LISTENING::launchDataFilePath(const QString &, int) { return QString(); }
void BACKGROUND_LISTENING::runLaunchAction(const QString &, int, int) {}
void BACKGROUND_LISTENING::stopThread() { stopTerminate(); }
void BACKGROUND_LISTENING::stopTerminate()
{
    stopFlag = true;
    requestInterruption();
    quit();
    wait();
}
void BACKGROUND_LISTENING::setData(QVariantMap d)
{
    if (d == data)
        return;
    data = d;
    emit dataChanged(data);
}
void BACKGROUND_LISTENING::setDataList(QVariantList d)
{
    if (d == dataList)
        return;
    dataList = d;
    emit dataListChanged(dataList);
}
void BACKGROUND_LISTENING::receiveDataFromQML(QVariantMap d)
{
    QMutexLocker l(&lock);
    dataFromQML = d;
}
ushort BACKGROUND_LISTENING::QstringToHex(QString) { return 0; }
void BACKGROUND_LISTENING::windowsSimulateKeyPress(quint16) {}
QByteArray BACKGROUND_LISTENING::OnlyReadOutput(const char *) { return QByteArray(64, '\0'); }
void BACKGROUND_LISTENING::run() {}
bool BACKGROUND_LISTENING::stopRequested() const { return true; }
QVariantMap BACKGROUND_LISTENING::request() const
{
    QMutexLocker l(&lock);
    return dataFromQML;
}
void BACKGROUND_LISTENING::setRequestValue(const QString &, const QVariant &) {}
void BACKGROUND_LISTENING::emitReply() {}
void BACKGROUND_LISTENING::readingsTurn(DEV_GPU &) {}
bool BACKGROUND_LISTENING::mouseTurn(QByteArray &) { return false; }
