/*
 * Shared ground for the GUI tests: one application object for the whole run, temporary folders
 * with settings and a main window opened on them, and a loopback HTTP server with a canned reply.
 * A test writes the settings first, since the window gets its folders when it is constructed. The
 * server answers from signal handlers, so it replies only while events are processed, as WaitFor
 * does.
 */
#include "GuiTestEnv.h"

#include <QApplication>
#include <QDir>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

class TQtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so they must outlive this call.
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    FApp = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete FApp;
    FApp = nullptr;
  }

private:
  QApplication* FApp = nullptr;
};

// Registered during static initialization; googletest owns the object and deletes it.
[[maybe_unused]] ::testing::Environment* const GEnv = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace

// The condition is tested before the clock, so one that already holds returns true without
// processing events. One that never holds pumps events for about aMs.
bool WaitFor(const std::function<bool()>& aDone, int aMs) {
  QElapsedTimer t;
  t.start();
  while (!aDone()) {
    if (t.elapsed() > aMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

void WriteText(const std::string& aPath, const std::string& aText) {
  std::ofstream f(aPath, std::ios::binary);
  f << aText;
}

// A file that can't be opened reads as an empty string.
std::string ReadText(const std::string& aPath) {
  std::ifstream f(aPath, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// AppDir ends in a slash and AppDataDir doesn't; callers append names accordingly.
TFolders::TFolders() {
  QDir root(Root.path());
  root.mkpath(QStringLiteral("prog"));
  root.mkpath(QStringLiteral("config"));
  AppDir = (Root.path() + QStringLiteral("/prog/")).toStdString();
  AppDataDir = (Root.path() + QStringLiteral("/config")).toStdString();
}

void TFolders::WriteUserIni(const std::string& aExtra) const {
  QDir().mkpath(QString::fromStdString(AppDataDir + "/Quirebook"));
  // aExtra continues the [Settings] section, so "AutoSpellCheck=1\n" becomes a key there.
  WriteText(UserIni(), "[Settings]\nCheckPeriod=0\n" + aExtra);
}

TQBStartup TFolders::Startup() const {
  TQBStartup s;
  s.AppDir = AppDir;
  s.AppDataDir = AppDataDir;
  // No test reaches beyond this machine: a download nobody set up fails.
  s.Downloader = [](const std::string&, TQBDownloadDone done) { done(false, {}); };
  return s;
}

std::unique_ptr<TMainForm> TFolders::OpenWindow(const std::string& aNotesFile) const {
  TQBStartup s = Startup();
  s.Args = {aNotesFile};
  auto form = std::make_unique<TMainForm>(s);
  form->resize(1000, 650);
  form->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  return form;
}

TLocalHttpServer::TLocalHttpServer(QByteArray aResponse) : FResponse(std::move(aResponse)) {
  // Port 0 lets the system pick a free port, which Site() reports.
  FServer.listen(QHostAddress::LocalHost, 0);
  connect(&FServer, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* s = FServer.nextPendingConnection()) {
      ++Requests;
      s->setParent(this);
      connect(s, &QTcpSocket::readyRead, s, [this, s] {
        s->readAll();
        // With an empty response the connection is counted but left open and unanswered.
        if (FResponse.isEmpty()) return;
        s->write(FResponse);
        s->disconnectFromHost();
      });
    }
  });
}

std::string TLocalHttpServer::Site() const { return "127.0.0.1:" + std::to_string(FServer.serverPort()); }

QByteArray HttpOk(const QByteArray& aBody) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
         QByteArray::number(aBody.size()) + "\r\n\r\n" + aBody;
}
