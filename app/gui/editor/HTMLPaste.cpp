#include "HTMLPaste.h"

#include <QBuffer>
#include <QDir>
#include <QHostAddress>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>

#include <utility>

#include "RVHTMLImport.h"
#include "RVTextBridge.h"

namespace {

// A scratch document that never loads what a name points to.
class TRVClosedDocument : public QTextDocument {
public:
  using QTextDocument::QTextDocument;

protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

int gPending = 0;
int gPlaced = 0;

// The image fragment named aName, as a cursor selecting it.
QTextCursor FindImage(QTextDocument& aDoc, const QString& aName) {
  for (QTextBlock b = aDoc.begin(); b.isValid(); b = b.next())
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.charFormat().isImageFormat() || f.charFormat().toImageFormat().name() != aName) continue;
      QTextCursor c(&aDoc);
      c.setPosition(f.position());
      c.setPosition(f.position() + 1, QTextCursor::KeepAnchor);
      return c;
    }
  return {};
}

// The picture class a format is stored under, empty when the bridge is to
// store it as PNG.
QString PictureClassOf(const QByteArray& aFormat) {
  if (aFormat == "png") return QStringLiteral("TdxPNGImage");
  if (aFormat == "jpeg" || aFormat == "jpg") return QStringLiteral("TJPEGImage");
  if (aFormat == "gif") return QStringLiteral("TGIFImage");
  if (aFormat == "bmp") return QStringLiteral("TBitmap");
  return {};
}

// The picture items of aItems in document order, through table cells.
void CollectPictures(const std::vector<TRVItem>& aItems, std::vector<const TRVItem*>& aOut) {
  for (const TRVItem& item : aItems) {
    if (item.StyleNo == rvsPicture) aOut.push_back(&item);
    if (item.Table)
      for (const TRVTableCell& cell : item.Table->Cells)
        if (cell.Data) CollectPictures(cell.Data->Items, aOut);
  }
}

int ExtraNumber(const TRVItem& aItem, const char* aName) {
  const std::u16string* v = aItem.ExtraValue(aName);
  return v ? QString::fromStdU16String(*v).toInt() : 0;
}

}  // namespace

std::vector<TRVPendingPicture> RVInsertHTML(QTextCursor& aCursor, const QByteArray& aHTML) {
  const TRVHTMLImport import = RVImportHTML(aHTML.toStdString());
  std::vector<const TRVItem*> items;
  CollectPictures(import.Doc.Items, items);
  TRVClosedDocument scratch;
  TRVTextBridge bridge;
  bridge.Load(import.Doc, scratch);

  // The scratch document's style numbers name its own sheet, not the
  // note's: the formats keep their looks and lose the numbers. Its pictures
  // have no data and show as placeholders, in the importer's order.
  struct TChange {
    int Position, Length;
    QTextCharFormat Format;
  };
  std::vector<TChange> changes;
  std::vector<std::pair<int, QTextBlockFormat>> blocks;
  std::vector<TRVPendingPicture> pending;
  for (QTextBlock b = scratch.begin(); b.isValid(); b = b.next()) {
    // Paragraphs keep their mark (the note's first paragraph style, which
    // the bridge restyles to their look); horizontal lines keep theirs, whose
    // id names no item of the note.
    QTextBlockFormat bf = b.blockFormat();
    if (bf.hasProperty(rvpParaStyle)) bf.setProperty(rvpParaStyle, 0);
    bf.clearProperty(rvpItem);
    bf.clearProperty(rvpMarker);
    blocks.emplace_back(b.position(), bf);
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      QTextCharFormat cf = f.charFormat();
      if (cf.objectType() == kRVOpaqueObject) {
        for (int i = 0; i < f.length(); ++i) {
          const size_t index = pending.size();
          if (index >= import.Pictures.size() || index >= items.size()) break;
          QTextImageFormat image;
          if (const int w = ExtraNumber(*items[index], "width")) image.setWidth(w);
          if (const int h = ExtraNumber(*items[index], "height")) image.setHeight(h);
          image.setName(QStringLiteral("rvfpending:") + QString::number(++gPending));
          pending.push_back(TRVPendingPicture{image.name(), QString::fromStdU16String(import.Pictures[index])});
          changes.push_back(TChange{f.position() + i, 1, image});
        }
        continue;
      }
      cf.clearProperty(rvpItem);
      cf.clearProperty(rvpTextStyle);
      changes.push_back(TChange{f.position(), f.length(), cf});
    }
  }
  QTextCursor edit(&scratch);
  for (const auto& [position, format] : blocks) {
    edit.setPosition(position);
    edit.setBlockFormat(format);
  }
  for (const TChange& c : changes) {
    edit.setPosition(c.Position);
    edit.setPosition(c.Position + c.Length, QTextCursor::KeepAnchor);
    edit.setCharFormat(c.Format);
  }
  aCursor.insertFragment(QTextDocumentFragment(&scratch));
  return pending;
}

bool RVIsFetchableLocation(const QString& aLocation) {
  const QUrl url(aLocation.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

bool RVPlacePicture(QTextDocument& aDoc, const QString& aName, const QByteArray& aBytes) {
  QTextCursor at = FindImage(aDoc, aName);
  if (at.isNull()) return false;
  QBuffer buffer;
  buffer.setData(aBytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QByteArray format = reader.format();
  const QImage image = reader.read();
  if (image.isNull()) return false;
  const QString name = QStringLiteral("rvfnew:web-") + QString::number(++gPlaced);
  aDoc.addResource(QTextDocument::ImageResource, QUrl(name), image);
  QTextImageFormat f = at.charFormat().toImageFormat();
  f.setName(name);
  const QString pictureClass = PictureClassOf(format);
  if (!pictureClass.isEmpty()) {
    f.setProperty(rvpPictureClass, pictureClass);
    f.setProperty(rvpPictureData, aBytes);
  }
  at.setCharFormat(f);
  return true;
}

bool RVDropPicture(QTextDocument& aDoc, const QString& aName) {
  QTextCursor at = FindImage(aDoc, aName);
  if (at.isNull()) return false;
  at.removeSelectedText();
  return true;
}

namespace {

// The desktop's proxy settings (the http_proxy and no_proxy variables, or
// the desktop's own configuration), asked for every request. The program
// has no proxy settings of its own. This machine's own addresses are
// always reached directly.
class TRVSystemProxy : public QNetworkProxyFactory {
public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& aQuery) override {
    const QString host = aQuery.peerHostName();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback())
      return {QNetworkProxy(QNetworkProxy::NoProxy)};
    return systemProxyForQuery(aQuery);
  }
};

}  // namespace

struct TRVPictureFetcher::TJob {
  QString Key;
  QTemporaryFile File{QDir::tempPath() + QStringLiteral("/qbk-picture-XXXXXX")};
  qint64 Size = 0;
  bool TooBig = false;
  bool TimedOut = false;
  QTimer Timer;
};

TRVPictureFetcher::TRVPictureFetcher(QObject* aParent) : QObject(aParent), FNetwork(new QNetworkAccessManager(this)) {
  FNetwork->setProxyFactory(new TRVSystemProxy);
}

TRVPictureFetcher::~TRVPictureFetcher() {
  for (auto& [reply, job] : FJobs) {
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
}

void TRVPictureFetcher::Fetch(const QString& aKey, const QString& aLocation) {
  auto job = std::make_unique<TJob>();
  job->Key = aKey;
  // QTemporaryFile creates its file exclusively and readable by us alone.
  if (!RVIsFetchableLocation(aLocation) || !job->File.open()) {
    emit Failed(aKey);
    return;
  }
  QNetworkRequest request(QUrl(aLocation.trimmed()));
  // Redirects are followed only to http and https locations.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  QNetworkReply* reply = FNetwork->get(request);
  connect(reply, &QNetworkReply::redirected, this, [reply](const QUrl& aUrl) {
    if (RVIsFetchableLocation(aUrl.toString())) emit reply->redirectAllowed();
    else reply->abort();
  });
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    auto it = FJobs.find(reply);
    if (it != FJobs.end() && length.isValid() && length.toLongLong() > MaxBytes) {
      it->second->TooBig = true;
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::readyRead, this, [this, reply] { Read(reply); });
  connect(reply, &QNetworkReply::finished, this, [this, reply] { Finish(reply); });
  job->Timer.setSingleShot(true);
  connect(&job->Timer, &QTimer::timeout, this, [this, reply] {
    auto it = FJobs.find(reply);
    if (it == FJobs.end()) return;
    it->second->TimedOut = true;
    reply->abort();
  });
  job->Timer.start(Timeout);
  FJobs.emplace(reply, std::move(job));
}

void TRVPictureFetcher::Read(QNetworkReply* aReply) {
  auto it = FJobs.find(aReply);
  if (it == FJobs.end()) return;
  TJob& job = *it->second;
  if (job.TooBig) return;
  const QByteArray chunk = aReply->readAll();
  job.Size += chunk.size();
  if (job.Size > MaxBytes) {
    job.TooBig = true;
    aReply->abort();
    return;
  }
  if (job.File.write(chunk) != chunk.size()) {
    job.TooBig = true;  // the disk is full: give up as for a picture too large
    aReply->abort();
  }
}

void TRVPictureFetcher::Finish(QNetworkReply* aReply) {
  auto it = FJobs.find(aReply);
  if (it == FJobs.end()) return;
  if (!it->second->TooBig && aReply->error() == QNetworkReply::NoError) Read(aReply);
  std::unique_ptr<TJob> job = std::move(it->second);
  FJobs.erase(it);
  aReply->disconnect(this);
  aReply->deleteLater();
  job->Timer.stop();
  const int status = aReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  bool ok = !job->TooBig && !job->TimedOut && aReply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
  QByteArray bytes;
  if (ok) {
    // The picture is read back from the private file it was saved to.
    job->File.flush();
    job->File.seek(0);
    bytes = job->File.readAll();
    QImageReader reader(job->File.fileName());
    ok = bytes.size() == job->Size && reader.canRead();
  }
  if (ok) emit Fetched(job->Key, bytes);
  else emit Failed(job->Key);
}
