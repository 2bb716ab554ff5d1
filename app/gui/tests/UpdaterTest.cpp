/*
 * Checks the program's update check from end to end and its HTTP downloader alone, both against
 * servers on the local machine. The check tests go through RunCheck, which writes a settings file,
 * builds the main form, waits until the check ends and returns the messages shown with the stored
 * check date. The downloader test calls Get directly with small limits and watches how often, and
 * with what result, the callback runs.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTcpServer>
#include <memory>

#include "GuiTestEnv.h"
#include "QBDateText.h"
#include "QBMain.h"
#include "QBUpdateCheck.h"

namespace {

struct TCheckRun {
  QStringList Messages;
  double CheckLast = -1;
};

// Starts the program against aSite with a check at every launch, through
// the real HTTP client, and waits for the check to end.
TCheckRun RunCheck(const std::string& aSite, bool aNetwork = true) {
  TFolders dirs;
  QDir().mkpath(QString::fromStdString(dirs.AppDataDir + "/Quirebook"));
  WriteText(dirs.UserIni(), "[Settings]\nCheckPeriod=1\n[Web]\nSite=" + aSite + "\n");
  TQBStartup startup = dirs.Startup();
  startup.Downloader = nullptr;
  // The handler holds its own share of the list, so the list lives as long as the form keeps the
  // handler.
  auto messages = std::make_shared<QStringList>();
  TMainForm form(startup);
  form.OnShowMessage = [messages](const QString& t) { *messages << t; };
  // With aNetwork false, the check may already be over when the constructor returns, so its
  // running state is not tested.
  if (aNetwork) {
    EXPECT_TRUE(form.UpdateCheckRunning()) << "the window does not wait for the check";
  }
  EXPECT_TRUE(WaitFor([&] { return !form.UpdateCheckRunning(); }, 8000));
  return {*messages, form.Settings().CheckLast};
}

}  // namespace

TEST(UpdateCheck, NewerVersionIsShown) {
  TLocalHttpServer server(HttpOk("[Version]\r\nCurrent=1.10\r\n"));
  TCheckRun run = RunCheck(server.Site());
  EXPECT_EQ(server.Requests, 1);
  EXPECT_EQ(run.Messages, QStringList{"There are new version on 127.0.0.1"});
  EXPECT_EQ(run.CheckLast, TodayDate());
}

TEST(UpdateCheck, SameVersionUnreadableAndFailedAreSilent) {
  // The 404 body would announce version 9 if it were read, so silence there shows that the status
  // decides.
  struct {
    QByteArray Response;
    const char* What;
  } cases[] = {
      {HttpOk("[Version]\nCurrent=1.05\n"), "same version"},
      {HttpOk("[Version]\nCurrent=soon\n"), "a value that is no number"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 19\r\nConnection: close\r\n\r\n[Version]\nCurrent=9",
       "an error status"},
      {"HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       "a redirect"},
  };
  for (auto& c : cases) {
    TLocalHttpServer server(c.Response);
    TCheckRun run = RunCheck(server.Site());
    EXPECT_TRUE(run.Messages.isEmpty()) << c.What;
    EXPECT_EQ(run.CheckLast, TodayDate()) << c.What << ": the check still counts for today";
  }
  // Nobody listening.
  QTcpServer closed;
  // Port 0 lets the system pick a free port. It must be read before close, after which serverPort
  // returns 0.
  closed.listen(QHostAddress::LocalHost, 0);
  std::string site = "127.0.0.1:" + std::to_string(closed.serverPort());
  closed.close();
  TCheckRun run = RunCheck(site);
  EXPECT_TRUE(run.Messages.isEmpty());
  EXPECT_EQ(run.CheckLast, TodayDate());
  // A site setting that is no host name never reaches the network.
  run = RunCheck("evil.example/x?y", false);
  EXPECT_TRUE(run.Messages.isEmpty());
  EXPECT_EQ(run.CheckLast, TodayDate());
}

TEST(TQBHttpDownloader, TimeLimitAndSizeLimit) {
  TLocalHttpServer silent{QByteArray()};
  TQBHttpDownloader slow(nullptr, 300, 1024);
  int calls = 0;
  // Starts as true so that only the callback can make it false.
  bool ok = true;
  slow.Get("http://" + silent.Site() + "/qbk_version.ini", [&](bool aOk, const std::string&) {
    ++calls;
    ok = aOk;
  });
  EXPECT_EQ(calls, 0) << "Get returns before the answer";
  EXPECT_TRUE(WaitFor([&] { return calls > 0; }, 4000)) << "the time limit ends the request";
  EXPECT_FALSE(ok);

  TLocalHttpServer big(HttpOk(QByteArray(4096, 'x')));
  TQBHttpDownloader limited(nullptr, 3000, 1024);
  calls = 0;
  ok = true;
  limited.Get("http://" + big.Site() + "/qbk_version.ini", [&](bool aOk, const std::string&) {
    ++calls;
    ok = aOk;
  });
  EXPECT_TRUE(WaitFor([&] { return calls > 0; }));
  EXPECT_FALSE(ok) << "a body past the size limit counts as a failure";
  // The condition never holds, so this waits out its full time and gives a second callback the
  // chance to show up.
  WaitFor([] { return false; }, 50);
  EXPECT_EQ(calls, 1);

  TLocalHttpServer fine(HttpOk("Current=1.05"));
  std::string text;
  // Reuses the downloader that just failed; ok is still false here, so this answer must set it.
  limited.Get("http://" + fine.Site() + "/qbk_version.ini", [&](bool aOk, const std::string& t) {
    ok = aOk;
    text = t;
  });
  EXPECT_TRUE(WaitFor([&] { return !text.empty(); }));
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "Current=1.05");
}
