/*
 * These tests join the font, size and colour boxes to an editor through one TStyleBoxes object and
 * check both directions. Moving the caret has to fill the boxes without touching the note, while a
 * value set in a box has to convert the selected text and create or reuse a text style. Results
 * are read from the document model that the editor returns, so a test usually loads the note,
 * places the caret, acts on a box and then takes a fresh copy of the document.
 */
#include <gtest/gtest.h>

#include <QFontComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include "EditorBox.h"
#include "RVFile.h"
#include "StyleBoxes.h"
#include "TestApp.h"

// The ribbon's style boxes against a real editor: what the user picks
// converts the text, what the caret shows never does.

namespace {

class StyleBoxes : public ::testing::Test {
protected:
  static void SetUpTestSuite() { EnsureApplication(); }

  void SetUp() override {
    FFamilies = QFontDatabase::families();
    // The ASSERT stops the test before its body runs, since with a single font the two runs could
    // not be told apart by name.
    ASSERT_GE(FFamilies.size(), 2) << "the tests need two installed fonts";
    FBoxes = std::make_unique<TStyleBoxes>(&FEditor, &FFont, &FSize, &FFontColor, &FBackColor);
  }

  // "one" in the first installed font, "two" in the second, then a table.
  void Load() {
    TRVDocument doc;
    doc.Style.TextStyles[0].FontName = FFamilies[0].toStdU16String();
    TFontInfo second;
    second.FontName = FFamilies[1].toStdU16String();
    second.Size = 12;
    // Colours in the document keep red in the lowest byte, so 0x0000FF is pure red and the colour
    // box is expected to show (255, 0, 0).
    second.Color = 0x0000FF;
    doc.Style.TextStyles.push_back(second);
    doc.Items.push_back(TRVItem::MakeText(u"one ", 0, 0, true));
    doc.Items.push_back(TRVItem::MakeText(u"two", 1, 0, false));
    doc.Items.push_back(OneCellTable(u"cell"));
    ASSERT_TRUE(FEditor.LoadNoteBody(RVFSave(doc)));
  }

  // The anchor is set first and the caret then moved with the anchor kept. Caret(0, 3) selects the
  // first three characters with the caret at the front; without an anchor both land on one place
  // and nothing is selected.
  void Caret(int aPosition, int aAnchor = -1) {
    QTextCursor c(FEditor.document());
    c.setPosition(aAnchor < 0 ? aPosition : aAnchor);
    c.setPosition(aPosition, QTextCursor::KeepAnchor);
    FEditor.setTextCursor(c);
  }

  // What a user does in the size box: type the text and press Enter.
  void TypeSize(const QString& aText) {
    // The old text is selected so that the typed keys replace it instead of being added to it.
    FSize.lineEdit()->selectAll();
    QTest::keyClicks(FSize.lineEdit(), aText);
    QTest::keyClick(FSize.lineEdit(), Qt::Key_Return);
  }

  QStringList FFamilies;
  TEditorBox FEditor;
  QFontComboBox FFont;
  QComboBox FSize;
  TColorBox FFontColor{false};
  TColorBox FBackColor{true};
  // Members are destroyed in reverse order, so this object goes before the editor and the boxes
  // whose addresses it was given. It has to stay the last one.
  std::unique_ptr<TStyleBoxes> FBoxes;
};

}  // namespace

TEST_F(StyleBoxes, MovingTheCaretShowsItsStyleWithoutChangingTheText) {
  Load();
  QSignalSpy borders(FBoxes.get(), &TStyleBoxes::BordersEnabled);
  Caret(1);
  EXPECT_EQ(FFont.currentText(), FFamilies[0]);
  EXPECT_EQ(FSize.currentText(), "10");
  // "one " fills positions 0 to 3 and "two" follows from 4, so 6 lies inside the second run.
  Caret(6);
  EXPECT_EQ(FFont.currentText(), FFamilies[1]);
  EXPECT_EQ(FSize.currentText(), "12");
  EXPECT_EQ(FFontColor.Color(), QColor(255, 0, 0));
  EXPECT_EQ(FBackColor.Color(), std::nullopt);
  EXPECT_FALSE(FBoxes->IsManual || FBoxes->IsManual2 || FBoxes->IsManual3 || FBoxes->IsManual4);
  EXPECT_FALSE(FEditor.document()->isModified());
  EXPECT_EQ(FEditor.Document().Style.TextStyles.size(), 2u);
  ASSERT_FALSE(borders.isEmpty());
  EXPECT_FALSE(borders.last().at(0).toBool());
  // The find leaves its cursor at the end of "cell", which is inside the table, so the border
  // commands become available.
  Caret(FEditor.document()->find("cell").position());
  EXPECT_TRUE(borders.last().at(0).toBool());
  // A font the machine lacks selects no entry.
  TRVDocument missing;
  missing.Style.TextStyles[0].FontName = u"No Such Font Here";
  missing.Items.push_back(TRVItem::MakeText(u"x", 0, 0, true));
  ASSERT_TRUE(FEditor.LoadNoteBody(RVFSave(missing)));
  Caret(1);
  EXPECT_EQ(FFont.currentIndex(), -1);
  EXPECT_FALSE(FEditor.document()->isModified());
}

TEST_F(StyleBoxes, ChoosingSize14TwiceMakesOneStyle) {
  Load();
  const size_t styles = FEditor.Document().Style.TextStyles.size();
  Caret(0, 3);  // "one"
  TypeSize("14");
  EXPECT_EQ(FBoxes->FontSize, 14);
  Caret(4, 7);  // "two"
  TypeSize("14");
  Caret(0, 3);
  TypeSize("14");
  const TRVDocument doc = FEditor.Document();
  // "one" and "two" had different styles, so each gets its own size-14
  // variant; choosing 14 again for "one" finds the one it made.
  EXPECT_EQ(doc.Style.TextStyles.size(), styles + 2);
  EXPECT_EQ(doc.Style.TextStyles[doc.Items[0].StyleNo].Size, 14);
  // The selection left out the space after "one", so that space is now item 1 in the old style and
  // "two" has moved to item 2.
  EXPECT_EQ(doc.Style.TextStyles[doc.Items[2].StyleNo].Size, 14);
  EXPECT_EQ(doc.Items[0].Text, u"one");
  // Not a number: size 10.
  Caret(4, 7);
  TypeSize("big");
  EXPECT_EQ(FBoxes->FontSize, 10);
  const TRVDocument after = FEditor.Document();
  bool found = false;
  for (const TRVItem& item : after.Items)
    if (item.Text == u"two") {
      EXPECT_EQ(after.Style.TextStyles[item.StyleNo].Size, 10);
      found = true;
    }
  EXPECT_TRUE(found);
}

TEST_F(StyleBoxes, TheUsersPicksConvertTheSelection) {
  Load();
  Caret(0, 3);
  // Setting the index from code counts as a pick, because the caret did not cause the change.
  FFont.setCurrentIndex(FFont.findText(FFamilies[1]));
  EXPECT_EQ(FBoxes->FontName, FFamilies[1]);
  FFontColor.SetColor(QColor(0, 128, 0));
  EXPECT_EQ(FBoxes->FontColor, QColor(0, 128, 0));
  FBackColor.SetColor(QColor(255, 255, 0));
  const TRVDocument doc = FEditor.Document();
  const TFontInfo& one = doc.Style.TextStyles[doc.Items[0].StyleNo];
  EXPECT_EQ(one.FontName, FFamilies[1].toStdU16String());
  EXPECT_EQ(one.Color, 0x008000);
  // Yellow is full red and full green: with red in the low byte that gives 0x00FFFF.
  EXPECT_EQ(one.BackColor, 0x00FFFF);
  FBackColor.SetColor(std::nullopt);  // "none"
  const TRVDocument cleared = FEditor.Document();
  EXPECT_EQ(cleared.Style.TextStyles[cleared.Items[0].StyleNo].BackColor, clNone);
  EXPECT_EQ(TStyleBoxes::SizeEntries().size(), 16);
}
