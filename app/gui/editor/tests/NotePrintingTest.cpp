/*
 * These tests take page settings from a note's page parameters to a QPageLayout, back again, and
 * on into a printed PDF. The first works on a bare TRVDocument and changes its parameters by name.
 * The second loads a note through the bridge into a QTextDocument, prints it and reads the page
 * box out of the PDF bytes. The third changes the layout through the editor box and looks for the
 * new margin in the saved note body.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTextDocument>

#include <cstdio>
#include <filesystem>
#include <tuple>
#include <unistd.h>

#include "EditorBox.h"
#include "NotePrinting.h"
#include "RVFile.h"
#include "RVTextBridge.h"
#include "TestApp.h"

// Page layouts from a note's page parameters and back, and a note printed
// to PDF on the page it asks for.

namespace {

class NotePrinting : public ::testing::Test {
protected:
  static void SetUpTestSuite() { EnsureApplication(); }
};

// A name that isn't there gives a marker text, so a failed comparison shows that the parameter was
// absent instead of showing an empty value.
std::u16string Param(const TRVDocument& aDoc, const std::string& aName) {
  for (const auto& [name, value] : aDoc.PageParams)
    if (name == aName) return value;
  return u"(missing)";
}

// Only a parameter already in the list is changed. An unknown name leaves the document as it was,
// so the tests rely on a new document carrying these names from the start.
void SetParam(TRVDocument& aDoc, const std::string& aName, const std::u16string& aValue) {
  for (auto& [name, value] : aDoc.PageParams)
    if (name == aName) value = aValue;
}

}  // namespace

TEST_F(NotePrinting, PageLayoutFromThePageParametersAndBack) {
  TRVDocument doc;
  QPageLayout layout = RVPageLayout(doc);  // letter, one-inch margins
  EXPECT_EQ(layout.pageSize().size(QPageSize::Inch), QSizeF(8.5, 11));
  EXPECT_EQ(layout.margins(QPageLayout::Inch), QMarginsF(1, 1, 1, 1));
  EXPECT_EQ(layout.orientation(), QPageLayout::Portrait);

  SetParam(doc, "PageWidth", u"8.27");
  SetParam(doc, "PageHeight", u"11.69");
  SetParam(doc, "LeftMargin", u"0.5");
  SetParam(doc, "Orientation", u"1");
  // Text that is no number falls back to one inch for that margin alone, while the left margin
  // beside it is read as 0.5.
  SetParam(doc, "TopMargin", u"not a number");
  layout = RVPageLayout(doc);
  // The tolerance of 0.01 inch is less than one point (1/72 inch, about 0.014), which leaves room
  // for rounding between units.
  EXPECT_NEAR(layout.pageSize().size(QPageSize::Inch).width(), 8.27, 0.01);
  EXPECT_EQ(layout.orientation(), QPageLayout::Landscape);
  EXPECT_EQ(layout.margins(QPageLayout::Inch).left(), 0.5);
  EXPECT_EQ(layout.margins(QPageLayout::Inch).top(), 1);

  layout.setMargins(QMarginsF(0.75, 0.25, 1.25, 2));
  layout.setOrientation(QPageLayout::Portrait);
  const auto before = doc.PageParams.size();
  RVSetPageLayout(doc, layout);
  EXPECT_EQ(doc.PageParams.size(), before);  // the same parameters, in their order
  EXPECT_EQ(doc.PageParams.front().first, "Units");
  EXPECT_EQ(Param(doc, "LeftMargin"), u"0.75");
  EXPECT_EQ(Param(doc, "TopMargin"), u"0.25");
  EXPECT_EQ(Param(doc, "BottomMargin"), u"2");
  EXPECT_EQ(Param(doc, "Orientation"), u"0");
  // The layout holds no header position, so writing it back has to leave this parameter at its
  // value.
  EXPECT_EQ(Param(doc, "HeaderY"), u"0.5");
  EXPECT_EQ(RVPageLayout(doc).margins(QPageLayout::Inch), QMarginsF(0.75, 0.25, 1.25, 2));

  // Other units are not read as inches.
  SetParam(doc, "Units", u"1");
  // The parameters still say 0.75, 0.25, 1.25 and 2 here, yet the layout goes back to one inch all
  // round.
  EXPECT_EQ(RVPageLayout(doc).margins(QPageLayout::Inch), QMarginsF(1, 1, 1, 1));
}

TEST_F(NotePrinting, APDFOnThePageTheNoteAsksFor) {
  TRVDocument doc;
  doc.Items.push_back(TRVItem::MakeText(u"printed text", 0, 0, true));
  TRVTextBridge bridge;
  QTextDocument text;
  bridge.Load(doc, text);
  // The process id in the folder name keeps test runs at the same time out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qb-print-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Letter paper is 612 x 792 points.
  for (const auto& [orientation, width, height] : {std::tuple{u"0", 612, 792}, {u"1", 792, 612}}) {
    // Both passes write the same file name, so the second also shows that an existing PDF is
    // replaced.
    SetParam(doc, "Orientation", orientation);
    const QString file = QString::fromStdString((dir / "note.pdf").string());
    ASSERT_TRUE(RVPrintNoteToPDF(text, doc, file));
    QFile pdf(file);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    const qsizetype at = bytes.indexOf("/MediaBox [");
    ASSERT_GE(at, 0);
    double x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    ASSERT_EQ(std::sscanf(bytes.constData() + at, "/MediaBox [%lf %lf %lf %lf]", &x0, &y0, &x1, &y1), 4);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(y0, 0);
    EXPECT_NEAR(x1, width, 0.5);
    EXPECT_NEAR(y1, height, 0.5);
  }
  // The folder "missing" was not created, so the file cannot be opened and the failure comes back
  // as false.
  EXPECT_FALSE(RVPrintNoteToPDF(text, doc, QString::fromStdString((dir / "missing" / "x.pdf").string())));
  std::filesystem::remove_all(dir);
}

TEST_F(NotePrinting, PageSetupIsAChangeOfTheNote) {
  TRVDocument doc;
  doc.Items.push_back(TRVItem::MakeText(u"x", 0, 0, true));
  TEditorBox box;
  ASSERT_TRUE(box.LoadNoteBody(RVFSave(doc)));
  QPageLayout layout = box.PageLayout();
  layout.setMargins(QMarginsF(2, 1, 1, 1));
  // No text is touched, so the new layout alone must be enough to make the next save report
  // something to store.
  box.SetPageLayout(layout);
  std::string bytes;
  ASSERT_TRUE(box.SaveNoteBody(bytes));
  TRVDocument saved;
  RVFLoad(bytes, saved);
  EXPECT_EQ(Param(saved, "LeftMargin"), u"2");
  EXPECT_EQ(saved.Items[0].Text, u"x");
  EXPECT_FALSE(box.SaveNoteBody(bytes));  // saved once
}
