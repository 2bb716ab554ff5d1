/*
 * Shows the program's icon, name, version and two contact links in a dialog owned by the main
 * window. The constructor lays the widgets out once and registers each translatable text with a
 * setter in FTexts, so another language can be applied without rebuilding anything. The two link
 * labels stay empty until showEvent fills them from the settings.
 */
#include "QBAbout.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "QBFileUtils.h"
#include "QBMain.h"
#include "QBUpdateCheck.h"

TAboutForm::TAboutForm(TMainForm* aMain) : QDialog(aMain), LMain(aMain) {
  setObjectName(QStringLiteral("AboutForm"));
  FTexts.Add("AboutForm.Caption", QStringLiteral("About"), [this](const QString& t) { setWindowTitle(t); });
  auto* column = new QVBoxLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(aMain->windowIcon().pixmap(48, 48));
  icon->setAlignment(Qt::AlignHCenter);
  column->addWidget(icon);
  auto* name = new QLabel(QStringLiteral("<b>Quirebook</b>"), this);
  name->setAlignment(Qt::AlignHCenter);
  column->addWidget(name);
  lblVersion = new QLabel(this);
  lblVersion->setObjectName(QStringLiteral("lblVersion"));
  lblVersion->setAlignment(Qt::AlignHCenter);
  // Always two decimals and '.', whatever the locale.
  const QString version = QString::number(kQBVersion, 'f', 2);
  // %1 is the version and %2 the date, so a translation may swap them. The version is captured by
  // value because the setter can run long after the constructor.
  FTexts.Add("lblVersion.Caption", QStringLiteral("Version %1, %2"), [this, version](const QString& t) {
    lblVersion->setText(QString(t).arg(version, QLatin1String(kQBVersionDate)));
  });
  column->addWidget(lblVersion);
  lblSite = new QLabel(this);
  lblSite->setObjectName(QStringLiteral("lblSite"));
  lblMail = new QLabel(this);
  lblMail->setObjectName(QStringLiteral("lblMail"));
  for (QLabel* l : {lblSite, lblMail}) {
    l->setAlignment(Qt::AlignHCenter);
    l->setTextFormat(Qt::RichText);
    l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(l, &QLabel::linkActivated, this, [](const QString& link) { OpenWithShell(link.toStdString()); });
    column->addWidget(l);
  }
  auto* ok = new QPushButton(this);
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setDefault(true);
  FTexts.Add("btnOK.Caption", QStringLiteral("OK"), [ok](const QString& t) { ok->setText(t); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  column->addWidget(ok, 0, Qt::AlignHCenter);
}

void TAboutForm::showEvent(QShowEvent* aEvent) {
  // Read at each showing: the main window builds this form before its settings exist, and portable
  // mode replaces them later.
  const TQBSettings& s = LMain->Settings();
  // The labels are rich text, so a '<' or '&' must not be taken for markup.
  const QString site = QString::fromStdString(s.Site).toHtmlEscaped();
  const QString mail = QString::fromStdString(s.Mail).toHtmlEscaped();
  lblSite->setText(QStringLiteral("<a href=\"http://%1/index.html?utm_nooverride=1\">%1</a>").arg(site));
  lblMail->setText(QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(mail));
  QDialog::showEvent(aEvent);
}
