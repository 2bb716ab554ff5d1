// The desktop program: start-up of the notes organiser.
#include <QApplication>
#include <QDesktopServices>
#include <QSocketNotifier>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <vector>
#include <unistd.h>

#include "QBCommandLine.h"
#include "QBFileUtils.h"
#include "QBMain.h"
#include "QBUpdateCheck.h"

namespace {

// A termination request (logout, kill) closes the window the ordinary way,
// so the settings are written as on "Exit". The handler only writes a byte
// to a socket; the event loop does the rest.
int GSignalPipe[2] = {-1, -1};

void OnTerminate(int) {
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(GSignalPipe[0], &b, 1);
}

void CloseOnTerminate(QWidget* aWindow) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, GSignalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(GSignalPipe[1], QSocketNotifier::Read, aWindow);
  QObject::connect(notifier, &QSocketNotifier::activated, aWindow, [aWindow, notifier] {
    char b;
    [[maybe_unused]] ssize_t n = ::read(GSignalPipe[1], &b, 1);
    notifier->setEnabled(false);
    aWindow->close();
    QApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version answer without a display, before the toolkit
  // starts; the rest is read after it took its own options (-platform...).
  std::vector<std::string> raw(argv + 1, argv + argc);
  TQBCommandLine early = ParseCommandLine(raw);
  if (early.Help) {
    std::fputs(CommandLineUsage().c_str(), stdout);
    return 0;
  }
  if (early.Version) {
    std::printf("quirebook %s\n", kQBVersionText);
    return 0;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quirebook"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quirebook"));
  QApplication::setApplicationVersion(QString::fromLatin1(kQBVersionText));

  TQBStartup startup;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) startup.Args.push_back(args[i].toStdString());
  TQBCommandLine cmd = ParseCommandLine(startup.Args);
  if (!cmd.Error.empty()) {
    std::fprintf(stderr, "quirebook: %s\n%s", cmd.Error.c_str(), CommandLineUsage().c_str());
    return 2;
  }
  SetOpenWithShellHandler([](const std::string& target) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(target), QUrl::StrictMode));
  });
  startup.AppDir = GetAppDir();
  startup.AppDataDir = GetAppDataDir();
  TMainForm main(startup);
  CloseOnTerminate(&main);
  main.show();
  return app.exec();
}
