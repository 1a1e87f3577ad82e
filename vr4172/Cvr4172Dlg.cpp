/*
 * Builds the updater window, with a tab for the update page above a log list and a status picture.
 * The constructor opens the HID library with device filters and queues OnInitDone. OnInitDone
 * creates the page and wires its Host callbacks to the log, the picture and the exit code. A close
 * asked for during a run is put off until the run finishes.
 */
#include "Cvr4172Dlg.h"

#include "CDlgDFU.h"
#include "Cvr4172App.h"
#include "UpdaterConfig.h"
#include "GlimDLL.h"

#include <QCloseEvent>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <vector>

namespace {

// The dialog does not act on the library's messages.
void ignoreMessage(void *, uint32_t, uintptr_t, intptr_t) {}
void ignoreCallback(intptr_t, QvHidDevice *, int) {}

// Draws the status picture at the label's 86 by 70 size: a green tick for success, a red cross
// otherwise.
QPixmap statusPicture(bool success)
{
    QPixmap pm(86, 70);
    pm.fill(success ? QColor(0x2E, 0x9E, 0x4F) : QColor(0xC0, 0x2B, 0x2B));
    QPainter p(&pm);
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (success) {
        p.drawLine(24, 36, 38, 50);
        p.drawLine(38, 50, 64, 20);
    } else {
        p.drawLine(28, 20, 58, 50);
        p.drawLine(58, 20, 28, 50);
    }
    return pm;
}

} // namespace

Cvr4172Dlg::Cvr4172Dlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("VR-4172 FW Test Mode"));
    m_tabs = new QTabWidget(this);
    m_log = new QListWidget(this);
    m_log->setObjectName(QStringLiteral("Log"));
    m_log->setStyleSheet(QStringLiteral("QListWidget { background: rgb(200,200,200); color: black; }"));
    m_status = new QLabel(this);
    m_status->setFixedSize(86, 70);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_log, 1);
    bottom->addWidget(m_status);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(bottom);
    // A silent run is never on screen, often on a platform without window
    // sizes (no display): there the layout's size limits on the window only
    // make the platform complain, so it sets none.
    if (theApp.m_silent)
        layout->setSizeConstraint(QLayout::SetNoConstraint);
    resize(534, 400);

    const UpdaterConfig cfg = UpdaterConfig::load(updaterProgramFolder());
    m_company = cfg.company;
    m_model = cfg.model;
    // The two fixed id texts are always matched, and a configured fwUpdateId adds a third, cut to
    // 259 bytes.
    std::vector<QByteArray> texts = {QByteArrayLiteral("VID_0b05&PID_1973&MI_03"),
                                     QByteArrayLiteral("VID_0b05&PID_1973&MI_02&Col02")};
    if (!cfg.fwUpdateId.isEmpty())
        texts.push_back(cfg.fwUpdateId.toLocal8Bit().left(259));
    std::vector<QvHidDeviceFilter> filters;
    // Each filter points into a byte array in texts, so texts must stay alive at least until
    // QvHidInit returns.
    for (const QByteArray &t : texts)
        filters.push_back({t.constData(), 0, 0, 0});
    const QvHidMessageSink sink{ignoreMessage, nullptr};
    QvHidInit(&sink, filters.data(), static_cast<uint32_t>(filters.size()));
    QvHidSetCallback(ignoreCallback, 0);

    // Queued, so the page is built once the event loop runs, after the constructor has returned.
    QMetaObject::invokeMethod(this, "OnInitDone", Qt::QueuedConnection);
}

Cvr4172Dlg::~Cvr4172Dlg()
{
    // The page is deleted before QvHidClose, so it is gone before the library closes. Resetting
    // m_page keeps closeEvent and reject from reaching a deleted page.
    delete m_page;
    m_page = nullptr;
    QvHidClose();
}

void Cvr4172Dlg::OnInitDone()
{
    setWindowTitle(m_company + QLatin1Char(' ') + m_model + QStringLiteral(" FW updater ") + updaterVersionText());
    CDlgDFU::Host host;
    host.log = [this](const QString &l) { AddLog(l); };
    host.clearLog = [this] { m_log->clear(); };
    host.showPicture = [this](int id) { ShowPicture(id); };
    // The run's result becomes the exit code. A silent run, or a close asked for during the run,
    // accepts the dialog once control is back in the event loop.
    host.finished = [this](int result) {
        theApp.m_resultCode = result;
        if (theApp.m_silent || m_closeWhenDone)
            QTimer::singleShot(0, this, &QDialog::accept);
    };
    // This is the default bootloader id, which the page replaces with the configured bootloaderId
    // when one is set.
    m_page = new CDlgDFU(QStringLiteral("VID_0b05&PID_1974&MI_00"), host);
    m_tabs->addTab(m_page, QStringLiteral("FWUpdate"));
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 0)
            m_page->updateButton()->setFocus();
    });
    // A silent run presses Update by itself. The click is queued so the window is fully set up
    // first.
    if (theApp.m_silent)
        QTimer::singleShot(0, m_page->updateButton(), &QPushButton::click);
}

void Cvr4172Dlg::AddLog(const QString &line)
{
    // Inserting at row 0 keeps the newest line on top.
    m_log->insertItem(0, line);
    qDebug().noquote() << line;
}

void Cvr4172Dlg::ShowPicture(int id)
{
    m_picture = id;
    // Id 0 clears the label, 143 shows the success picture, and any other id shows the failure
    // picture.
    if (id == 0)
        m_status->clear();
    else
        m_status->setPixmap(statusPicture(id == 143));
}

void Cvr4172Dlg::closeEvent(QCloseEvent *event)
{
    // Closing during an update waits for the run to end.
    if (m_page && m_page->isRunning()) {
        // The close is remembered and refused. The finished callback then accepts the dialog when
        // the run ends.
        m_closeWhenDone = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void Cvr4172Dlg::reject()
{
    // Escape and other rejects are put off in the same way while a run is on.
    if (m_page && m_page->isRunning()) {
        m_closeWhenDone = true;
        return;
    }
    QDialog::reject();
}
