// QBUpdater: the download of the version file, in the background.
//
// Get starts a plain HTTP GET and returns at once; the callback runs
// later on the user-interface thread with the body, or with ok = false
// when the request failed, took longer than the time limit, answered
// with an error status or sent more than the size limit. It runs exactly
// once per Get, unless the downloader is destroyed first.
//
// Thread safety: user-interface thread only.
#pragma once

#include <QObject>
#include <functional>
#include <string>

class QNetworkAccessManager;

using TQBDownloadDone = std::function<void(bool ok, const std::string& text)>;
using TQBDownloader = std::function<void(const std::string& url, TQBDownloadDone done)>;

class TQBHttpDownloader : public QObject {
  Q_OBJECT
public:
  explicit TQBHttpDownloader(QObject* aParent, int aTimeoutMs, size_t aSizeLimit);
  void Get(const std::string& aUrl, TQBDownloadDone aDone);

private:
  QNetworkAccessManager* FManager;
  int FTimeoutMs;
  size_t FSizeLimit;
};
