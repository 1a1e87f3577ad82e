#pragma once
// The updater's main dialog: one tab with the update page, the log list and
// the pass/fail picture.
#include <QDialog>

class CDlgDFU;
class QLabel;
class QListWidget;
class QTabWidget;

class Cvr4172Dlg : public QDialog {
    Q_OBJECT
public:
    explicit Cvr4172Dlg(QWidget *parent = nullptr);
    ~Cvr4172Dlg() override;

    CDlgDFU *page() const { return m_page; }
    QListWidget *logList() const { return m_log; }
    int shownPicture() const { return m_picture; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private slots:
    void OnInitDone();

private:
    void AddLog(const QString &line);
    void ShowPicture(int id);

    QTabWidget *m_tabs;
    QListWidget *m_log;
    QLabel *m_status;
    CDlgDFU *m_page = nullptr;
    int m_picture = 0;
    bool m_closeWhenDone = false;
    QString m_company;
    QString m_model;
};
