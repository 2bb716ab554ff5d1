/*
 * Extends Qt's icon search to the freedesktop data folders, settles on a theme and then looks
 * command icons up by name. Both functions work through QIcon's process-wide state, so the theme
 * chosen governs every later lookup.
 */
#include "QBIcons.h"

#include <QApplication>
#include <QDir>

void SetupIconTheme() {
  // Platforms without a desktop theme (offscreen, a bare X server) search
  // only Qt's resources; the freedesktop base folders hold the themes.
  QStringList paths = QIcon::themeSearchPaths();
  QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
  QStringList bases = {QDir::homePath() + QLatin1String("/.local/share")};
  bases += dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
  for (const QString& b : bases) {
    QString icons = b + QLatin1String("/icons");
    if (!paths.contains(icons) && QDir(icons).exists()) paths << icons;
  }
  QIcon::setThemeSearchPaths(paths);
  QString theme = QIcon::themeName();
  // hicolor is the freedesktop base theme that others build on, so having nothing but that counts
  // as no theme.
  bool usable = !theme.isEmpty() && theme != QLatin1String("hicolor");
  if (!usable) {
    for (const QString& base : QIcon::themeSearchPaths()) {
      if (QDir(base + QLatin1String("/Tango")).exists()) {
        QIcon::setThemeName(QStringLiteral("Tango"));
        return;
      }
    }
  } else if (QIcon::fallbackThemeName().isEmpty()) {
    // The desktop's own theme stays in charge; Tango fills in for names it lacks.
    QIcon::setFallbackThemeName(QStringLiteral("Tango"));
  }
}

QIcon CommandIcon(std::initializer_list<const char*> aNames, int aFallback) {
  for (const char* n : aNames) {
    QString name = QString::fromLatin1(n);
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  }
  if (aFallback >= 0) return QApplication::style()->standardIcon(QStyle::StandardPixmap(aFallback));
  return QIcon();
}
