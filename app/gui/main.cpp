// The desktop program: start-up of the notes organiser.
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <cstdio>

#include "QBCommandLine.h"
#include "QBFileUtils.h"
#include "QBMain.h"
#include "QBUpdateCheck.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quirebook"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quirebook"));
  QApplication::setApplicationVersion(QString::fromLatin1(kQBVersionText));

  TQBStartup startup;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) startup.Args.push_back(args[i].toStdString());
  TQBCommandLine cmd = ParseCommandLine(startup.Args);
  if (cmd.Help || !cmd.Error.empty()) {
    if (!cmd.Error.empty()) std::fprintf(stderr, "quirebook: %s\n", cmd.Error.c_str());
    std::fputs(CommandLineUsage().c_str(), cmd.Help ? stdout : stderr);
    return cmd.Help ? 0 : 2;
  }
  if (cmd.Version) {
    std::printf("quirebook %s\n", kQBVersionText);
    return 0;
  }
  SetOpenWithShellHandler([](const std::string& target) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(target), QUrl::StrictMode));
  });
  startup.AppDir = GetAppDir();
  startup.AppDataDir = GetAppDataDir();
  TMainForm main(startup);
  main.show();
  return app.exec();
}
