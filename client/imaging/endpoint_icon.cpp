#include "endpoint_icon.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>

#include <cstdlib>

namespace tamovox {

namespace {

// Without a desktop session (a bare X server, the offscreen platform) the toolkit knows no icon
// folder or theme: look where the freedesktop rules say, and fall back on a common theme.
void prepareIconTheme()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    QStringList paths = QIcon::themeSearchPaths();
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    QStringList folders;
    if (dataHome && *dataHome)
        folders << QString::fromLocal8Bit(dataHome);
    else if (home && *home)
        folders << QString::fromLocal8Bit(home) + "/.local/share";
    folders << QString::fromLocal8Bit(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share").split(':', Qt::SkipEmptyParts);
    for (const QString& folder : folders) {
        const QString icons = QDir::cleanPath(folder + "/icons");
        if (!paths.contains(icons) && QDir(icons).exists())
            paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName("hicolor");
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == "hicolor")
        QIcon::setFallbackThemeName("Adwaita");
}

QIcon themeIcon(const QString& name)
{
    prepareIconTheme();
    QIcon icon = QIcon::fromTheme(name);
    // Recent themes draw most devices only in their one-colour form.
    if (icon.isNull())
        icon = QIcon::fromTheme(name + "-symbolic");
    return icon;
}

}  // namespace

bool drawEndpointIcon(QImage& target, const char* iconName, int x, int y)
{
    if (!iconName || !*iconName)
        return false;
    const QIcon icon = themeIcon(QString::fromUtf8(iconName));
    const QPixmap pixmap = icon.isNull() ? QPixmap() : icon.pixmap(kEndpointIconSide, kEndpointIconSide);
    if (pixmap.isNull())
        return false;
    QPainter painter(&target);
    const QRect square(x, y, kEndpointIconSide, kEndpointIconSide);
    painter.fillRect(square, QGuiApplication::palette().color(QPalette::Window));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(square, pixmap);
    return true;
}

}  // namespace tamovox
