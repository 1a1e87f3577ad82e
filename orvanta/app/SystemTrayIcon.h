#pragma once
// Tray icon and popup-menu types for the QML (module "my.util" 1.0). Qt Quick
// has no tray icon of its own, so these wrap the widgets ones.
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QQuickItem>
#include <QSystemTrayIcon>
#include <QUrl>

// Turns an icon URL into the path an icon is built from: a local file URL
// gives its file path, "qrc:/x" gives ":/x", anything else its text.
QString iconPathFromUrl(const QUrl &url);

class MyAction : public QAction {
    Q_OBJECT
    Q_PROPERTY(QUrl icon READ icon WRITE setIcon NOTIFY iconChanged)
public:
    explicit MyAction(QObject *parent = nullptr);
    QUrl icon() const { return m_icon; }

signals:
    void iconChanged();

public slots:
    void setIcon(const QUrl &icon);

private:
    QUrl m_icon;
};

class MyMenu : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(int width READ menuWidth WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(int height READ menuHeight WRITE setHeight NOTIFY heightChanged)
public:
    explicit MyMenu(QQuickItem *parent = nullptr);
    ~MyMenu() override;
    int menuWidth() const;
    int menuHeight() const;
    // Made on first use, with the entries of the QML children once complete:
    // a widget, whose first one sets up the widget style.
    QMenu *menu() const;

signals:
    void widthChanged();
    void heightChanged();

public slots:
    void setWidth(int width);
    void setHeight(int height);
    void addSeparator();
    void addAction(MyAction *action);
    void addMenu(MyMenu *menu);

protected:
    void componentComplete() override;

private:
    void addChildEntries();

    mutable QMenu *m_menu = nullptr;
    bool m_completed = false;
};

class MySeparator : public QObject {
public:
    explicit MySeparator(QObject *parent = nullptr);
};

class SystemTrayIcon : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString toolTip READ toolTip WRITE setToolTip NOTIFY toolTipChanged)
    Q_PROPERTY(QUrl icon READ icon WRITE setIcon NOTIFY iconChanged)
    Q_PROPERTY(MyMenu *menu READ menu WRITE setMenu NOTIFY menuChanged)
    Q_PROPERTY(int x READ trayX CONSTANT)
    Q_PROPERTY(int y READ trayY CONSTANT)
    // False where the desktop shows no tray: the window must then not hide
    // itself into it on close.
    Q_PROPERTY(bool available READ available CONSTANT)
public:
    explicit SystemTrayIcon(QQuickItem *parent = nullptr);
    ~SystemTrayIcon() override;

    QString toolTip() const;
    QUrl icon() const { return m_icon; }
    MyMenu *menu() const { return m_menu; }
    int trayX() const;
    int trayY() const;
    bool available() const;
    // Null while tray icons are held (see holdUntilReleased).
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }

    // Making a tray icon asks the desktop for its tray (a session-bus
    // connection, or its start) and decodes the icon's every size: none of
    // it is needed for the window's first frame. Between these two calls the
    // icons made wait, keeping what the QML sets, and release() makes them.
    static void holdUntilReleased();
    static void release();

    Q_INVOKABLE void showMessage(const QString &title, const QString &message);
    Q_INVOKABLE void showMessageMouseBtl(const QString &title, const QString &message);

signals:
    void trigger();
    void iconChanged();
    void toolTipChanged();
    void menuChanged();

public slots:
    void setIcon(const QUrl &icon);
    void setToolTip(const QString &toolTip);
    void setMenu(MyMenu *menu);
    void onVisibleChanged();
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onExit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QSystemTrayIcon *makeTrayIcon();

    QSystemTrayIcon *m_trayIcon = nullptr;
    QString m_toolTip;
    QUrl m_icon;
    QPointer<MyMenu> m_menu;
};

// Registers the four types under "my.util" 1.0, in the order the QML expects.
void registerTrayTypes();
