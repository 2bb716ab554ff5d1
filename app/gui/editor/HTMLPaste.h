// HTMLPaste: pasted HTML put into the note editor's document, and the web
// pictures it names fetched afterwards.
//
// What callers may rely on:
// - RVInsertHTML reads the HTML with the document model's importer (never
//   with QTextDocument's own HTML reader, which would read local files) and
//   inserts the result at the cursor, in the looks the importer gave it; the
//   bridge finds or adds the styles when the note is built. Each picture
//   the HTML names is inserted as an empty placeholder image named
//   "rvfpending:N"; the bridge leaves such a picture out of the note, so a
//   picture that never arrives never reaches the note.
// - TRVPictureFetcher fetches only http and https locations (redirects
//   included), asynchronously, each within Timeout (10 s) and at most
//   MaxBytes (20 MB), into a private temporary file (created exclusively,
//   mode 0600, removed when done). A fetch that fails in any way reports
//   Failed; one that succeeds reports the bytes, which decode as a picture.
//   Requests go through the desktop's proxy (http_proxy, https_proxy and
//   no_proxy, or the desktop's configuration), except to this machine's
//   own addresses.
// - RVPlacePicture turns a placeholder into the fetched picture;
//   RVDropPicture removes a placeholder.
//
// Thread safety: GUI thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <map>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;
class QTextCursor;
class QTextDocument;
class QTimer;

struct TRVPendingPicture {
  QString Name;      // the placeholder's image name
  QString Location;  // the src the HTML gave
};

// Inserts aHTML (UTF-8) at aCursor; returns the placeholders, in order.
std::vector<TRVPendingPicture> RVInsertHTML(QTextCursor& aCursor, const QByteArray& aHTML);

// Whether a location may be fetched: http or https with a host.
bool RVIsFetchableLocation(const QString& aLocation);

// The placeholder named aName becomes the picture aBytes (false when there
// is no such placeholder or the bytes are no picture).
bool RVPlacePicture(QTextDocument& aDoc, const QString& aName, const QByteArray& aBytes);
bool RVDropPicture(QTextDocument& aDoc, const QString& aName);

class TRVPictureFetcher : public QObject {
  Q_OBJECT

public:
  explicit TRVPictureFetcher(QObject* aParent = nullptr);
  ~TRVPictureFetcher() override;

  static constexpr int kTimeoutMs = 10000;
  static constexpr qint64 kMaxBytes = 20 * 1024 * 1024;
  int Timeout = kTimeoutMs;
  qint64 MaxBytes = kMaxBytes;

  // Starts fetching; aKey comes back with the outcome. A location that may
  // not be fetched reports Failed at once (before Fetch returns).
  void Fetch(const QString& aKey, const QString& aLocation);
  int Pending() const { return int(FJobs.size()); }

signals:
  void Fetched(const QString& aKey, const QByteArray& aBytes);
  void Failed(const QString& aKey);

private:
  struct TJob;
  void Read(QNetworkReply* aReply);
  void Finish(QNetworkReply* aReply);

  QNetworkAccessManager* FNetwork;
  std::map<QNetworkReply*, std::unique_ptr<TJob>> FJobs;
};
