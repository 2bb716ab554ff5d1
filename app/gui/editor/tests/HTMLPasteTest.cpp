/*
 * Runs the picture fetcher and the editor against an HTTP server inside the test process and
 * checks what comes back. The server gathers a connection's input until the request header is
 * complete, logs the path and sends a canned answer, so a test can compare the delivered bytes and
 * also the requests made. The server answers from the test's own event loop, so a test that
 * fetches must wait on Pending() in a QTRY macro, which keeps that loop running. The paste tests
 * put HTML on the clipboard, paste it and read the editor back as a TRVDocument. The last test
 * clicks links with a recording function in place of the opener.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QNetworkProxyFactory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <map>
#include <memory>

#include "EditorBox.h"
#include "HTMLPaste.h"
#include "RVFile.h"
#include "TestApp.h"

// Pasting HTML: the importer's result in the editor, and its web pictures
// fetched from a small HTTP server on 127.0.0.1.

namespace {

// Encodes the image anew on each call. The tests compare these bytes for equality, so they rely on
// the encoder giving the same output for the same image.
QByteArray PNGBytes() {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Answers GET requests by path; "/slow" never answers. Every requested
// path is logged.
class THTTPServer : public QObject {
public:
  // Port 0 lets the system pick a free port, so concurrent runs do not collide; Url() reads the
  // chosen port back.
  THTTPServer() {
    FServer.listen(QHostAddress::LocalHost, 0);
    connect(&FServer, &QTcpServer::newConnection, this, [this] {
      // One signal can stand for several waiting connections, so the queue is drained until it
      // returns null.
      while (QTcpSocket* s = FServer.nextPendingConnection()) {
        // The socket becomes a child of this object, which deletes it at the end, including a
        // connection that "/slow" left open.
        s->setParent(this);
        connect(s, &QTcpSocket::readyRead, this, [this, s] { Serve(s); });
      }
    });
  }
  // An empty path gives the bare origin, which the proxy test uses as the proxy's address.
  QString Url(const QString& aPath) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(FServer.serverPort()).arg(aPath);
  }
  // Request targets as the client sent them, in order of arrival; a proxied request appears with
  // its whole URL.
  QStringList Requests;

private:
  void Serve(QTcpSocket* aSocket) {
    // TCP may split a request anywhere, so the bytes are kept per socket until the blank line that
    // ends the header has come.
    QByteArray& in = FInput[aSocket];
    in += aSocket->readAll();
    if (!in.contains("\r\n\r\n")) return;
    // "GET /pic.png HTTP/1.1" splits into three words and the second is the path. For a malformed
    // line value(1) gives an empty array instead of reading out of range, and the answer is 404.
    QByteArray path = in.split(' ').value(1);
    // As a proxy it serves the host pictures.example from its own paths.
    const QByteArray proxied = "http://pictures.example";
    const bool viaProxy = path.startsWith(proxied + '/');
    Requests << QString::fromLatin1(path);
    if (viaProxy) path = path.mid(proxied.size());
    in.clear();
    const QByteArray png = PNGBytes();
    // The connection stays open without an answer, so the client's own timeout has to end the
    // fetch.
    if (path == "/slow") return;
    // The two big answers pass the test's limit of 1000 bytes in different ways. "/declaredbig"
    // announces 5000 bytes in its header, while "/streamedbig" gives no length and begins with a
    // valid PNG, so its excess shows only as the body arrives.
    if (path == "/pic.png") Reply(aSocket, "200 OK", png, true);
    else if (path == "/notapicture") Reply(aSocket, "200 OK", "just text", true);
    else if (path == "/declaredbig") Reply(aSocket, "200 OK", QByteArray(5000, 'x'), true);
    else if (path == "/streamedbig") Reply(aSocket, "200 OK", png + QByteArray(5000, 'x'), false);
    else if (path == "/tofile") Reply(aSocket, "302 Found", "", true, "Location: file:///etc/hostname\r\n");
    else if (path == "/topic") Reply(aSocket, "302 Found", "", true, "Location: " + Url("/pic.png").toLatin1() + "\r\n");
    else Reply(aSocket, "404 Not Found", "none", true);
  }
  // Without aLength the client learns the end of the body from the closed connection. aHeaders is
  // inserted as it is, so each header line in it must bring its own line end.
  static void Reply(QTcpSocket* aSocket, const QByteArray& aStatus, const QByteArray& aBody, bool aLength,
                    const QByteArray& aHeaders = {}) {
    QByteArray out = "HTTP/1.1 " + aStatus + "\r\nConnection: close\r\n" + aHeaders;
    if (aLength) out += "Content-Length: " + QByteArray::number(aBody.size()) + "\r\n";
    out += "\r\n" + aBody;
    aSocket->write(out);
    // Closes only after the written bytes have gone out; abort() would drop them.
    aSocket->disconnectFromHost();
  }

  QTcpServer FServer;
  std::map<QTcpSocket*, QByteArray> FInput;
};

class HTMLPaste : public ::testing::Test {
protected:
  static void SetUpTestSuite() { EnsureApplication(); }
};

// Starts all the fetches together, each with its location as the key, so a result can be matched
// to its case. Only the plain picture and the redirect to it should succeed, the latter under the
// key of "/topic".
TEST_F(HTMLPaste, FetchesOnlyWebPicturesWithinTheLimits) {
  THTTPServer server;
  TRVPictureFetcher fetcher;
  // The timeout lets "/slow" fail well within the five-second wait, and the byte limit lies
  // between the small PNG and the 5000 filler bytes.
  fetcher.Timeout = 300;
  fetcher.MaxBytes = 1000;
  struct TCase {
    QString Location;
    bool Fetched;
  } cases[] = {
      {server.Url("/pic.png"), true},
      {server.Url("/topic"), true},
      {server.Url("/missing"), false},
      {server.Url("/notapicture"), false},
      {server.Url("/declaredbig"), false},
      {server.Url("/streamedbig"), false},
      {server.Url("/slow"), false},
      {server.Url("/tofile"), false},
      {"file:///etc/hostname", false},
      {"relative.png", false},
      {"ftp://127.0.0.1/pic.png", false},
      {"http:///nohost.png", false},
  };
  std::map<QString, bool> outcome;
  QByteArray fetchedBytes;
  QObject::connect(&fetcher, &TRVPictureFetcher::Fetched, [&](const QString& aKey, const QByteArray& aBytes) {
    outcome[aKey] = true;
    fetchedBytes = aBytes;
  });
  QObject::connect(&fetcher, &TRVPictureFetcher::Failed, [&](const QString& aKey) { outcome[aKey] = false; });
  // Both signals are connected before the first fetch, so even a location refused at once is
  // recorded.
  for (const TCase& c : cases) fetcher.Fetch(c.Location, c.Location);
  QTRY_VERIFY_WITH_TIMEOUT(fetcher.Pending() == 0, 5000);
  for (const TCase& c : cases) {
    // Checked before the lookup below, since operator[] would add a missing key as false and make
    // a lost signal look like an expected failure.
    ASSERT_TRUE(outcome.count(c.Location)) << c.Location.toStdString();
    EXPECT_EQ(outcome[c.Location], c.Fetched) << c.Location.toStdString();
  }
  EXPECT_EQ(fetchedBytes, PNGBytes());
  // Only the http locations reached the server; the redirect to a file was
  // not followed.
  for (const QString& path : server.Requests) EXPECT_TRUE(path.startsWith('/')) << path.toStdString();
  EXPECT_FALSE(server.Requests.contains("/etc/hostname"));
  EXPECT_TRUE(RVIsFetchableLocation("HTTPS://Example.org/a.png"));
  EXPECT_EQ(TEditorBox::LinkUrl(" www.example.org/x "), QUrl("http://www.example.org/x"));
  EXPECT_FALSE(RVIsFetchableLocation("javascript:alert(1)"));
}

// The desktop's proxy, as the http_proxy variable names it, carries the
// fetches, whatever the application's own default; this machine's own
// addresses are reached directly.
TEST_F(HTMLPaste, FetchesGoThroughTheDesktopsProxy) {
  // A client sends a proxy the whole URL but sends a direct server only the path, so the request
  // log shows which way each fetch went. The host pictures.example need not exist.
  THTTPServer proxy;
  // This setting and the variable below belong to the whole process, so both are saved and put
  // back for the tests that follow.
  const bool systemDefault = QNetworkProxyFactory::usesSystemConfiguration();
  QNetworkProxyFactory::setUseSystemConfiguration(false);
  const QByteArray before = qgetenv("http_proxy");
  // qgetenv returns an empty array for an unset variable and for an empty one, so this flag
  // decides between restoring and unsetting.
  const bool had = qEnvironmentVariableIsSet("http_proxy");
  qputenv("http_proxy", proxy.Url(QString()).toLatin1());
  TRVPictureFetcher fetcher;
  QStringList fetched;
  QObject::connect(&fetcher, &TRVPictureFetcher::Fetched,
                   [&](const QString& aKey, const QByteArray& aBytes) { fetched << aKey + (aBytes == PNGBytes() ? "=png" : ""); });
  fetcher.Fetch("web", "http://pictures.example/pic.png");
  fetcher.Fetch("local", proxy.Url("/pic.png"));
  QTRY_VERIFY_WITH_TIMEOUT(fetcher.Pending() == 0, 5000);
  if (had) qputenv("http_proxy", before);
  else qunsetenv("http_proxy");
  QNetworkProxyFactory::setUseSystemConfiguration(systemDefault);
  // The two fetches may finish in either order, so both lists are sorted before comparing.
  fetched.sort();
  EXPECT_EQ(fetched, (QStringList{"local=png", "web=png"}));
  proxy.Requests.sort();
  EXPECT_EQ(proxy.Requests, (QStringList{"/pic.png", "http://pictures.example/pic.png"}));
}

TEST_F(HTMLPaste, PastedPicturesArriveInTheirPlace) {
  THTTPServer server;
  TEditorBox box;
  box.PictureFetcher().Timeout = 2000;
  TRVDocument start;
  start.Items.push_back(TRVItem::MakeText(u"start ", 0, 0, true));
  ASSERT_TRUE(box.LoadNoteBody(RVFSave(start)));
  // The paste goes in at the caret, which therefore has to stand behind "start ".
  box.moveCursor(QTextCursor::End);
  auto* mime = new QMimeData;
  // %1 occurs twice, so one picture is wanted both in the paragraph and in the table cell.
  mime->setHtml(QStringLiteral("<p>web <img src=\"%1\" width=8> local <img src=\"file:///etc/hostname\">"
                               " gone <img src=\"%2\"> rel <img src=\"pic.png\"></p>"
                               "<table border=1><tr><td><img src=\"%1\"></td><td>b</td></tr></table>")
                    .arg(server.Url("/pic.png"), server.Url("/missing")));
  // The clipboard takes ownership of the mime data, so the test does not delete it.
  QGuiApplication::clipboard()->setMimeData(mime);
  box.paste();
  QTRY_VERIFY_WITH_TIMEOUT(box.PictureFetcher().Pending() == 0, 5000);
  const TRVDocument doc = box.Document();
  std::vector<const TRVItem*> pictures;
  std::u16string text;
  for (const TRVItem& item : doc.Items) {
    if (item.StyleNo == rvsPicture) pictures.push_back(&item);
    text += item.Text;
  }
  // Pictures add no text, and the blanks around each one remain, hence the double spaces.
  EXPECT_EQ(text, u"start web  local  gone  rel ");
  // Counts the top-level items only; the picture in the cell belongs to the cell's own item list.
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0]->PictureClass, "TdxPNGImage");
  EXPECT_EQ(QByteArray::fromStdString(pictures[0]->PictureData), PNGBytes());
  ASSERT_NE(pictures[0]->ExtraValue("width"), nullptr);
  // The value comes from the width attribute, as the image itself is 4 pixels wide.
  EXPECT_EQ(*pictures[0]->ExtraValue("width"), u"8");
  // The picture in the table cell arrived too.
  const TRVItem* table = nullptr;
  for (const TRVItem& item : doc.Items)
    if (item.StyleNo == rvsTable) table = &item;
  ASSERT_NE(table, nullptr);
  const auto& cell = table->Table->Cells.at(0).Data->Items;
  ASSERT_FALSE(cell.empty());
  EXPECT_EQ(cell[0].StyleNo, rvsPicture);
  // No placeholder is left in the editor, and only web pictures were asked
  // for.
  for (QTextBlock b = box.document()->begin(); b.isValid(); b = b.next())
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it)
      EXPECT_FALSE(it.fragment().charFormat().toImageFormat().name().startsWith("rvfpending:"));
  server.Requests.sort();
  EXPECT_EQ(server.Requests, QStringList({"/missing", "/pic.png", "/pic.png"}));
  // The note stores the pasted text in the importer's default font.
  bool times = false;
  // StyleNo is an index into TextStyles only for text items; for others it holds a kind such as
  // rvsPicture, so IsText() must come first.
  for (const TRVItem& item : doc.Items)
    if (item.IsText() && item.Text == u"web ") times = doc.Style.TextStyles[size_t(item.StyleNo)].FontName == u"Times New Roman";
  EXPECT_TRUE(times);
}

// Sends HTML without pictures through the editor and back, so the document can be read right after
// the paste with no wait.
TEST_F(HTMLPaste, StructureSurvivesTheEditor) {
  TEditorBox box;
  ASSERT_TRUE(box.LoadNoteBody(RVFSave(TRVDocument{})));
  auto* mime = new QMimeData;
  mime->setHtml("<ul><li>one</li><li>two</li></ul><p align=center>mid <a href='https://example.org/'>link</a></p>"
                "<table><tr><td colspan=2>wide</td></tr><tr><td>l</td><td>r</td></tr></table><hr><p>end</p>");
  QGuiApplication::clipboard()->setMimeData(mime);
  box.paste();
  const TRVDocument doc = box.Document();
  int markers = 0, lines = 0;
  const TRVItem* table = nullptr;
  const TRVItem* link = nullptr;
  for (const TRVItem& item : doc.Items) {
    markers += item.StyleNo == rvsListMarker;
    lines += item.StyleNo == rvsBreak;
    if (item.StyleNo == rvsTable) table = &item;
    if (item.IsText() && item.Text == u"link") link = &item;
  }
  EXPECT_EQ(markers, 2);
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(doc.Items.back().Text, u"end");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(doc.Style.TextStyles[size_t(link->StyleNo)].Jump);
  EXPECT_EQ(link->Tag, u"https://example.org/");
  EXPECT_EQ(doc.Style.ParaStyles[size_t(link->ParaNo)].Alignment, rvaCenter);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Table->RowCount, 2);
  // The wide cell fills both columns of the first row, so the grid is two by two and cell 0
  // carries the span.
  EXPECT_EQ(table->Table->ColCount, 2);
  EXPECT_EQ(table->Table->Cells.at(0).ColSpan, 2);
}

// Clicking a link hands it to the opener; only web and mail links go.
TEST_F(HTMLPaste, LinksOpenOnlyOnAClickForSafeSchemes) {
  struct TCase {
    const char* Target;
    bool Opens;
  } cases[] = {
      {"https://example.org/", true}, {"HTTP://Example.org/", true}, {"mailto:a@example.org", true},
      {"file:///etc/passwd", false},  {"javascript:alert(1)", false},   {"ftp://example.org/", false},
      {"/usr/bin/xterm", false},      {"www.example.org", true},     {"ftp.example.org", false},
  };
  for (const auto& c : cases) {
    TEditorBox box;
    box.resize(400, 200);
    box.show();
    ASSERT_TRUE(box.LoadNoteBody(RVFSave(TRVDocument{})));
    QTextCursor cursor = box.textCursor();
    QTextCharFormat f;
    f.setAnchor(true);
    f.setAnchorHref(QString::fromUtf8(c.Target));
    cursor.insertText("LINKLINKLINK", f);
    std::vector<QUrl> opened;
    // Records the URL instead of starting a browser.
    box.LinkOpener = [&](const QUrl& aUrl) { opened.push_back(aUrl); };
    QTextCursor at(box.document());
    // Position 3 lies inside the twelve-letter anchor, so the click lands on the link and not at
    // its edge.
    at.setPosition(3);
    const QPoint point = box.cursorRect(at).center();
    // Moving the caret there by keyboard opens nothing.
    box.setTextCursor(at);
    EXPECT_TRUE(opened.empty());
    QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, point);
    EXPECT_EQ(opened.size(), c.Opens ? 1u : 0u) << c.Target;
    if (!opened.empty()) {
      EXPECT_EQ(opened[0], TEditorBox::LinkUrl(c.Target)) << c.Target;
    }
    EXPECT_EQ(TEditorBox::IsOpenableLink(c.Target), c.Opens) << c.Target;
    // Pressing on the link and dragging to select opens nothing.
    opened.clear();
    QTest::mousePress(box.viewport(), Qt::LeftButton, {}, point);
    // A move changes no button but lists the left one as held, which makes it a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(point + QPoint(30, 0)), box.viewport()->mapToGlobal(QPointF(point + QPoint(30, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box.viewport(), &move);
    QTest::mouseRelease(box.viewport(), Qt::LeftButton, {}, point + QPoint(30, 0));
    EXPECT_TRUE(opened.empty()) << c.Target;
  }
}

}  // namespace
