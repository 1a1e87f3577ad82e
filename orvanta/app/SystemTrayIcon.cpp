/*
 * Gives QML a system tray icon with a context menu built from declared child actions, separators
 * and submenus, all registered under "my.util" 1.0. Icons come from compiled-in resources by path,
 * or from plain files read bounded and decoded from their bytes. Between holdUntilReleased() and
 * release(), new tray icons and action icons are queued in guarded lists instead of being made.
 * release() then makes each queued object that still exists. A menu's QMenu is made lazily and
 * filled once from its children by object name. A right click pops the menu up, and a click or
 * double click emits trigger().
 */
#include "SystemTrayIcon.h"

#include "platform/readfile/RegularFile.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QIcon>
#include <QPixmap>
#include <QQmlEngine>
#include <QtQml>

#include <utility>

// Tries the local file, then the URL text, then its path, and strips a leading "qrc". For example,
// "qrc:/icon/a.svg" has no local file, so its text is taken and becomes ":/icon/a.svg".
QString iconPathFromUrl(const QUrl &url)
{
    QString path = url.toLocalFile();
    if (path.isEmpty())
        path = url.toString();
    // ":/x" is no valid URL (a colon before the first slash); its text
    // survives as the path.
    if (path.isEmpty())
        path = url.path();
    if (path.startsWith(QLatin1String("qrc")))
        path = path.mid(3);
    return path;
}

namespace {
// The icon an address names: a resource as it is (compiled in); a file only
// as the one reader reads it (a plain file, bounded), decoded from its bytes.
QIcon iconFrom(const QUrl &url)
{
    const QString path = iconPathFromUrl(url);
    if (path.isEmpty())
        return QIcon();
    if (path.startsWith(QLatin1String(":/")))
        return QIcon(path);
    // Files are read up to 8 << 20 bytes (8 MiB).
    QByteArray bytes;
    QString why;
    QPixmap picture;
    if (platform::readRegularFile(path, 8 << 20, bytes, why) != platform::ReadRegular::Read
        || !picture.loadFromData(bytes)) {
        // An empty reason means the file was read but its bytes decoded to no picture.
        qWarning() << "The tray icon" << path << "is not read:" << (why.isEmpty() ? QStringLiteral("not a picture") : why);
        return QIcon();
    }
    return QIcon(picture);
}

// Tray icons, and the icons of their menu entries, held until release().
bool trayIconsHeld = false;
// Function-local statics, built on first use.
QList<QPointer<SystemTrayIcon>> &heldTrayIcons()
{
    static QList<QPointer<SystemTrayIcon>> held;
    return held;
}
QList<QPointer<MyAction>> &heldActionIcons()
{
    static QList<QPointer<MyAction>> held;
    return held;
}
} // namespace

// ---- MyAction ---------------------------------------------------------------

MyAction::MyAction(QObject *parent) : QAction(parent)
{
    setObjectName(QStringLiteral("MyAction"));
}

void MyAction::setIcon(const QUrl &icon)
{
    // An unchanged address neither decodes again nor emits.
    if (icon == m_icon)
        return;
    // Stored even while held, because release() reads it back through icon().
    m_icon = icon;
    // Decoding it loads the image plugins: held with the tray icons.
    if (trayIconsHeld)
        heldActionIcons().append(this);
    else
        QAction::setIcon(iconFrom(icon));
    emit iconChanged();
}

// ---- MyMenu -----------------------------------------------------------------

MyMenu::MyMenu(QQuickItem *parent) : QQuickItem(parent)
{
    setObjectName(QStringLiteral("MyMenu"));
}

MyMenu::~MyMenu()
{
    // The QMenu is made without a parent, so it is deleted here.
    delete m_menu;
}

QMenu *MyMenu::menu() const
{
    // Entries are added here only once the component is complete; a menu made earlier gets them
    // from componentComplete(), so each path fills it once.
    if (!m_menu) {
        m_menu = new QMenu();
        if (m_completed)
            const_cast<MyMenu *>(this)->addChildEntries();
    }
    return m_menu;
}

int MyMenu::menuWidth() const
{
    return menu()->width();
}

int MyMenu::menuHeight() const
{
    return menu()->height();
}

void MyMenu::setWidth(int width)
{
    // Reading the width may create the menu; the new value is fixed on it.
    if (width == menu()->width())
        return;
    menu()->setFixedWidth(width);
    emit widthChanged();
}

void MyMenu::setHeight(int height)
{
    if (height == menu()->height())
        return;
    menu()->setFixedHeight(height);
    emit heightChanged();
}

void MyMenu::addSeparator()
{
    menu()->addSeparator();
}

void MyMenu::addAction(MyAction *action)
{
    if (action)
        menu()->addAction(action);
}

void MyMenu::addMenu(MyMenu *menu)
{
    // The submenu's own menu() makes and fills its QMenu.
    if (menu)
        this->menu()->addMenu(menu->menu());
}

void MyMenu::componentComplete()
{
    QQuickItem::componentComplete();
    // Set before menu() below, which only adds the entries when completion is already recorded.
    m_completed = true;
    // While the tray icons are held the menu is made with them.
    if (m_menu)
        addChildEntries();
    else if (!trayIconsHeld)
        menu();
}

void MyMenu::addChildEntries()
{
    // Children are taken in their order, and their kind is told by the object name each
    // constructor sets. Any other child is skipped, and each cast rests on that name matching the
    // type.
    for (QObject *child : children()) {
        const QString name = child->objectName();
        if (name == QLatin1String("MyAction"))
            addAction(static_cast<MyAction *>(child));
        else if (name == QLatin1String("MySeparator"))
            addSeparator();
        else if (name == QLatin1String("MyMenu"))
            addMenu(static_cast<MyMenu *>(child));
    }
}

// ---- MySeparator ------------------------------------------------------------

MySeparator::MySeparator(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("MySeparator"));
}

// ---- SystemTrayIcon -----------------------------------------------------------

SystemTrayIcon::SystemTrayIcon(QQuickItem *parent) : QQuickItem(parent)
{
    connect(this, &QQuickItem::visibleChanged, this, &SystemTrayIcon::onVisibleChanged);
    // Starts hidden; onVisibleChanged does nothing until the QSystemTrayIcon exists.
    setVisible(false);
    if (trayIconsHeld)
        heldTrayIcons().append(this);
    else
        makeTrayIcon();
}

SystemTrayIcon::~SystemTrayIcon() = default;

void SystemTrayIcon::holdUntilReleased()
{
    // Only the flag is set; objects made from now on queue themselves.
    trayIconsHeld = true;
}

void SystemTrayIcon::release()
{
    trayIconsHeld = false;
    // The flag is cleared first, so nothing new is queued meanwhile. Lists are swapped out empty,
    // and a null QPointer skips an object already destroyed.
    const QList<QPointer<MyAction>> actions = std::exchange(heldActionIcons(), {});
    for (const QPointer<MyAction> &action : actions) {
        // Calls the base setter directly; MyAction::setIcon would return early, since the address
        // is unchanged.
        if (action)
            action->QAction::setIcon(iconFrom(action->icon()));
    }
    const QList<QPointer<SystemTrayIcon>> held = std::exchange(heldTrayIcons(), {});
    for (const QPointer<SystemTrayIcon> &tray : held) {
        if (tray)
            tray->makeTrayIcon();
    }
}

QSystemTrayIcon *SystemTrayIcon::makeTrayIcon()
{
    // Idempotent: later calls return the existing icon.
    if (m_trayIcon)
        return m_trayIcon;
    // Parented to this item, so it is deleted with it.
    m_trayIcon = new QSystemTrayIcon(this);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &SystemTrayIcon::onActivated);
    // What the QML set while the icon was held.
    if (!m_icon.isEmpty())
        m_trayIcon->setIcon(iconFrom(m_icon));
    if (!m_toolTip.isEmpty())
        m_trayIcon->setToolTip(m_toolTip);
    if (m_menu) {
        m_trayIcon->installEventFilter(this);
        m_menu->menu();  // its entries, before the first right click
    }
    // Follows the item's visibility as set so far.
    m_trayIcon->setVisible(isVisible());
    return m_trayIcon;
}

QString SystemTrayIcon::toolTip() const
{
    return m_toolTip;
}

int SystemTrayIcon::trayX() const
{
    // Zero until the icon exists.
    return m_trayIcon ? m_trayIcon->geometry().left() : 0;
}

int SystemTrayIcon::trayY() const
{
    return m_trayIcon ? m_trayIcon->geometry().top() : 0;
}

bool SystemTrayIcon::available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayIcon::setIcon(const QUrl &icon)
{
    if (icon == m_icon)
        return;
    m_icon = icon;
    // Before the icon exists only the address is kept; makeTrayIcon() applies it.
    if (m_trayIcon)
        m_trayIcon->setIcon(iconFrom(icon));
    emit iconChanged();
}

void SystemTrayIcon::setToolTip(const QString &toolTip)
{
    if (toolTip == m_toolTip)
        return;
    m_toolTip = toolTip;
    if (m_trayIcon)
        m_trayIcon->setToolTip(toolTip);
    emit toolTipChanged();
}

void SystemTrayIcon::setMenu(MyMenu *menu)
{
    if (menu == m_menu)
        return;
    m_menu = menu;
    // A menu set before the icon exists has the filter installed by makeTrayIcon().
    if (m_trayIcon)
        m_trayIcon->installEventFilter(this);
    emit menuChanged();
}

bool SystemTrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    // Forwards every event unchanged.
    return QQuickItem::eventFilter(watched, event);
}

void SystemTrayIcon::onVisibleChanged()
{
    if (m_trayIcon)
        m_trayIcon->setVisible(isVisible());
}

void SystemTrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context:
        if (m_menu)
            // Not exec(): a nested event loop inside the icon's own mouse
            // handler outlives the icon when an entry (Exit) removes it.
            m_menu->menu()->popup(QCursor::pos());
        break;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
        emit trigger();
        break;
    default:
        break;
    }
}

void SystemTrayIcon::onExit()
{
    // Hidden first so the icon leaves the tray before the event loop ends with code 0.
    if (m_trayIcon)
        m_trayIcon->hide();
    QCoreApplication::exit(0);
}

// Shown for 4000 ms with the running icon; the low-battery variant below uses 3000 ms.
void SystemTrayIcon::showMessage(const QString &title, const QString &message)
{
    // A message asked for before the first frame makes the icon at once.
    makeTrayIcon()->showMessage(title, message, QIcon(QStringLiteral(":/icon/mouse/icon_systemRunning2.svg")), 4000);
}

void SystemTrayIcon::showMessageMouseBtl(const QString &title, const QString &message)
{
    makeTrayIcon()->showMessage(title, message, QIcon(QStringLiteral(":/icon/mouse/icon_lowBattery2.svg")), 3000);
}

void registerTrayTypes()
{
    qmlRegisterType<MyMenu>("my.util", 1, 0, "MyMenu");
    qmlRegisterType<MyAction>("my.util", 1, 0, "MyAction");
    qmlRegisterType<MySeparator>("my.util", 1, 0, "MySeparator");
    qmlRegisterType<SystemTrayIcon>("my.util", 1, 0, "SystemTrayIcon");
}
