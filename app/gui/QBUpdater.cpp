/*
 * Fetches one address per Get and reports through a single callback. A time or size overrun aborts
 * the reply, which then ends in the same finished handler as any other outcome.
 */
#include "QBUpdater.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <memory>

TQBHttpDownloader::TQBHttpDownloader(QObject* aParent, int aTimeoutMs, size_t aSizeLimit)
    : QObject(aParent), FManager(new QNetworkAccessManager(this)), FTimeoutMs(aTimeoutMs), FSizeLimit(aSizeLimit) {}

void TQBHttpDownloader::Get(const std::string& aUrl, TQBDownloadDone aDone) {
  QUrl url(QString::fromStdString(aUrl));
  if (!url.isValid() || url.scheme() != QLatin1String("http")) {
    // Posted to the event loop, so the callback does not run inside Get even when the address is
    // refused.
    QTimer::singleShot(0, this, [aDone] { aDone(false, {}); });
    return;
  }
  QNetworkRequest request(url);
  request.setTransferTimeout(FTimeoutMs);
  // Only this address: a redirect could send the program anywhere.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = FManager->get(request);
  // Shared by both handlers, which outlive this call.
  auto tooBig = std::make_shared<bool>(false);
  auto done = std::make_shared<TQBDownloadDone>(std::move(aDone));
  // The transfer timeout covers idle time; this covers the whole request.
  QTimer::singleShot(FTimeoutMs, reply, [reply] { reply->abort(); });
  connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply, tooBig](qint64 received, qint64) {
    if (size_t(received) > FSizeLimit) {
      *tooBig = true;
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::finished, this, [reply, tooBig, done] {
    reply->deleteLater();
    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An unfollowed redirect is no network error, so the status range is what turns a 302 into a
    // failure.
    if (*tooBig || reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
      (*done)(false, {});
      return;
    }
    QByteArray body = reply->readAll();
    (*done)(true, std::string(body.constData(), size_t(body.size())));
  });
}
