// Shared pieces of the window tests: the application object (offscreen
// platform), temporary program and per-user folders, and a one-shot HTTP
// server on the loopback address.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "QBMain.h"

// Runs the event loop until aDone or aMs have passed.
bool WaitFor(const std::function<bool()>& aDone, int aMs = 3000);

void WriteText(const std::string& aPath, const std::string& aText);
std::string ReadText(const std::string& aPath);

// A program folder and a per-user folder, fresh for each test.
struct TFolders {
  QTemporaryDir Root;
  std::string AppDir;      // with a trailing separator
  std::string AppDataDir;
  TFolders();
  std::string UserIni() const { return AppDataDir + "/Quirebook/qbk.ini"; }
  // Settings that keep the start-up from going to the network.
  void WriteUserIni(const std::string& aExtra = {}) const;
  TQBStartup Startup() const;
  // The main window on aNotesFile, shown and exposed.
  std::unique_ptr<TMainForm> OpenWindow(const std::string& aNotesFile) const;
};

// Answers every request on 127.0.0.1 with aResponse (raw HTTP), or never
// answers when aResponse is empty.
class TLocalHttpServer : public QObject {
public:
  explicit TLocalHttpServer(QByteArray aResponse);
  std::string Site() const;  // "127.0.0.1:<port>"
  int Requests = 0;

private:
  QTcpServer FServer;
  QByteArray FResponse;
};

QByteArray HttpOk(const QByteArray& aBody);
