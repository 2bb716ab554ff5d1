/*
 * Drives a TEditorBox the way a user does, with key events, the clipboard, caret moves and
 * formatting commands, and then checks the RVF model that FBox.Document() returns. Show stores a
 * document with RVFSave, loads it into the box and puts the caret at the end, so tests also pass
 * through the file format. Each test gets a new FBox, but the cases within one test use the same
 * box and call Show first to start afresh. The clipboard belongs to the whole application, so a
 * test fills it right before it pastes.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <filesystem>
#include <string>
#include <vector>

#include "EditorBox.h"
#include "RVExport.h"
#include "RVFile.h"
#include "TestApp.h"

// The note editor widget: style boxes in both directions, automatic
// hyperlinks while typing, and what it refuses to load.

namespace {

class EditorBox : public ::testing::Test {
protected:
  static void SetUpTestSuite() { EnsureApplication(); }

  // A box showing aDoc, the caret at its end.
  void Show(const TRVDocument& aDoc) {
    // This ASSERT leaves only Show and not the test that called it, so later checks still run
    // after a failed load and may fail as a consequence.
    ASSERT_TRUE(FBox.LoadNoteBody(RVFSave(aDoc)));
    FBox.moveCursor(QTextCursor::End);
  }
  // Selects the first match from the start of the document. Formatting calls that follow apply to
  // exactly this text.
  void Select(const QString& aText) {
    const QTextCursor c = FBox.document()->find(aText);
    ASSERT_FALSE(c.isNull()) << aText.toStdString();
    FBox.setTextCursor(c);
  }

  // Links of the built document: (text, target) of every Jump item.
  std::vector<std::pair<std::u16string, std::u16string>> Links() const {
    const TRVDocument doc = FBox.Document();
    std::vector<std::pair<std::u16string, std::u16string>> links;
    // IsText has to be tested first, because StyleNo of other items names their kind and is no
    // index into the text styles. Items inside table cells are not searched.
    for (const TRVItem& item : doc.Items)
      if (item.IsText() && doc.Style.TextStyles[item.StyleNo].Jump) links.emplace_back(item.Text, item.Tag);
    return links;
  }

  TEditorBox FBox;
};

// Types aText key by key, as a keyboard would send it.
void Type(QWidget& aWidget, const QString& aText) {
  for (const QChar c : aText) {
    // Return, Tab and Space carry their real key codes because a widget may act on the key and not
    // on the text. Other characters travel as text with an unknown key, which also allows ones
    // that no single key produces.
    const int key = c == u'\t' ? Qt::Key_Tab : c == u'\n' ? Qt::Key_Return : c == u' ' ? Qt::Key_Space : Qt::Key_unknown;
    const QString text = c == u'\n' ? QStringLiteral("\r") : QString(c);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    // Delivered synchronously, so the document has already changed when Type returns.
    QApplication::sendEvent(&aWidget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(&aWidget, &release);
  }
}

TRVDocument OneParagraph(const std::u16string& aText) {
  TRVDocument doc;
  doc.Items.push_back(TRVItem::MakeText(aText, 0, 0, true));
  return doc;
}

}  // namespace

TEST_F(EditorBox, TypingMakesAutomaticLinks) {
  struct TCase {
    const char* Typed;
    std::vector<std::pair<std::u16string, std::u16string>> Links;
    const char16_t* Text;  // the paragraph afterwards
  };
  // An address becomes a link when a character that ends it is typed, and that character stays
  // outside: the comma, bracket, semicolon, closing quote, space or tab. A mail address gets a
  // "mailto:" target, while other targets repeat the text exactly, capitals included. A name
  // without a known beginning and a mail host without a dot make no link.
  const TCase cases[] = {
      {"see www.example.org, then more", {{u"www.example.org", u"www.example.org"}},
       u"see www.example.org, then more"},
      {"mail (someone@example.org) now", {{u"someone@example.org", u"mailto:someone@example.org"}},
       u"mail (someone@example.org) now"},
      {"go HTTPS://a.example/x;", {{u"HTTPS://a.example/x", u"HTTPS://a.example/x"}}, u"go HTTPS://a.example/x;"},
      {"\xE2\x80\x9C" "ftp.example.org\xE2\x80\x9D\t", {{u"ftp.example.org", u"ftp.example.org"}},
       u"\u201Cftp.example.org\u201D\t"},
      {"write to mailto:x@y.z ", {{u"mailto:x@y.z", u"mailto:x@y.z"}}, u"write to mailto:x@y.z "},
      {"no links here: user@host and example.org ", {}, u"no links here: user@host and example.org "},
      {"two a@b.c d@e.f ", {{u"a@b.c", u"mailto:a@b.c"}, {u"d@e.f", u"mailto:d@e.f"}}, u"two a@b.c d@e.f "},
  };
  for (const TCase& c : cases) {
    // Replaces what the previous case typed with an empty paragraph.
    Show(OneParagraph(u""));
    Type(FBox, QString::fromUtf8(c.Typed));
    EXPECT_EQ(Links(), c.Links) << c.Typed;
    const TRVDocument doc = FBox.Document();
    std::u16string text;
    // A typed tab is an item of its own without text, so it has to be put back as a character for
    // the comparison.
    for (const TRVItem& item : doc.Items) text += item.StyleNo == rvsTab ? u"\t" : item.Text;
    EXPECT_EQ(text, std::u16string(c.Text)) << c.Typed;
    // What follows a link is plain text in the style the caret had.
    const TRVItem& last = doc.Items.back();
    // The last item may be a tab, which has no text style to look up.
    if (!c.Links.empty() && last.IsText()) {
      EXPECT_FALSE(doc.Style.TextStyles[last.StyleNo].Jump) << c.Typed;
    }
  }
}

TEST_F(EditorBox, TypingAtTheEndOfALinkGoesOnInPlainText) {
  TRVDocument doc;
  doc.Style.TextStyles.push_back(LinkStyle());
  TRVItem a = TRVItem::MakeText(u"http://x.example", 1, 0, true);
  a.Tag = u"http://x.example";
  doc.Items.push_back(a);
  for (const auto& [keys, plainText] : std::vector<std::pair<QString, std::u16string>>{
           {" more", u" more"}, {", more", u", more"}, {"; more", u"; more"}}) {
    Show(doc);
    Type(FBox, keys);
    const TRVDocument built = FBox.Document();
    // The typed text must form a second item. A single item would mean that the link had grown.
    ASSERT_EQ(built.Items.size(), 2u) << keys.toStdString();
    EXPECT_EQ(built.Items[0].Tag, u"http://x.example");
    EXPECT_EQ(built.Items[1].Text, plainText);
    EXPECT_FALSE(built.Style.TextStyles[built.Items[1].StyleNo].Jump);
    EXPECT_TRUE(built.Items[1].Tag.empty());
  }
  // Enter ends the link only at its end; inside it the new paragraph stays a link.
  Show(doc);
  QTest::keyClick(&FBox, Qt::Key_Return);
  Type(FBox, "plain");
  TRVDocument built = FBox.Document();
  ASSERT_EQ(built.Items.size(), 2u);
  EXPECT_FALSE(built.Style.TextStyles[built.Items[1].StyleNo].Jump);
  Show(doc);
  QTextCursor inside = FBox.textCursor();
  // Splits the link after "http". The second paragraph begins in the middle of the link and so
  // remains one, unlike the text typed after Return at its end.
  inside.setPosition(4);
  FBox.setTextCursor(inside);
  QTest::keyClick(&FBox, Qt::Key_Return);
  built = FBox.Document();
  ASSERT_EQ(built.Items.size(), 2u);
  EXPECT_TRUE(built.Style.TextStyles[built.Items[1].StyleNo].Jump);
}

TEST_F(EditorBox, EditingALinksTextMovesOrDropsItsTarget) {
  struct TCase {
    const char16_t* Text;
    const char16_t* Tag;
    int From, To;          // selection within the link's text before typing
    int Backspaces;
    bool Paste;  // the new text comes in one paste, not key by key
    const char* Typed;
    const char16_t* NewText;
    const char16_t* NewTag;  // empty: no longer a link
  };
  const TCase cases[] = {
      {u"http://a.example", u"http://a.example", 8, 8, 0, false, "x", u"http://ax.example", u"http://ax.example"},
      // Typed over key by key, the first key already leaves no address.
      {u"http://a.example", u"http://a.example", 0, 16, 0, false, "www.b.example", u"www.b.example", u""},
      {u"http://a.example", u"http://a.example", 7, 16, 0, true, "www.b.example", u"http://www.b.example",
       u"http://www.b.example"},
      {u"site", u"site", 4, 4, 0, false, "s", u"sites", u"sites"},
      {u"site", u"https://a.example/", 2, 4, 0, false, "ght", u"sight", u"https://a.example/"},
      {u"a@b.example", u"a@b.example", 11, 11, 8, false, "", u"a@b", u""},
  };
  for (const TCase& c : cases) {
    TRVDocument doc;
    doc.Style.TextStyles.push_back(LinkStyle());
    doc.Items.push_back(TRVItem::MakeText(u"pre ", 0, 0, true));
    TRVItem a = TRVItem::MakeText(c.Text, 1, 0, false);
    a.Tag = c.Tag;
    doc.Items.push_back(a);
    doc.Items.push_back(TRVItem::MakeText(u" post", 0, 0, false));
    Show(doc);
    QTextCursor cursor = FBox.textCursor();
    // The 4 skips "pre " in front of the link. With From equal to To this is a plain caret,
    // otherwise a selection that the new text replaces.
    cursor.setPosition(4 + c.From);
    cursor.setPosition(4 + c.To, QTextCursor::KeepAnchor);
    FBox.setTextCursor(cursor);
    for (int i = 0; i < c.Backspaces; ++i) QTest::keyClick(&FBox, Qt::Key_Backspace);
    if (c.Paste) {
      // A paste replaces the selection in one change, so the text has no state in between that is
      // no address.
      QGuiApplication::clipboard()->setText(QString::fromUtf8(c.Typed));
      FBox.paste();
    } else {
      Type(FBox, QString::fromUtf8(c.Typed));
    }
    const TRVDocument built = FBox.Document();
    // The text around the link has to stay separate. This holds even where the link is dropped:
    // its text remains an item of its own.
    ASSERT_EQ(built.Items.size(), 3u) << c.Typed;
    EXPECT_EQ(built.Items[1].Text, c.NewText);
    EXPECT_EQ(built.Items[1].Tag, c.NewTag);
    // NewTag points to an empty string when the link should be gone, so its first character tells
    // the two outcomes apart.
    EXPECT_EQ(built.Style.TextStyles[built.Items[1].StyleNo].Jump, *c.NewTag != 0) << c.Typed;
  }
}

TEST_F(EditorBox, ALinkWhoseTextIsGoneLeavesNoLinkAtTheCaret) {
  TRVDocument doc;
  doc.Style.TextStyles.push_back(LinkStyle());
  TRVItem a = TRVItem::MakeText(u"ab", 1, 0, true);
  a.Tag = u"ab";
  doc.Items.push_back(a);
  Show(doc);
  // Two backspaces remove the whole text. An empty block still remembers a character format, so
  // without special care the next key would be typed as a link again.
  QTest::keyClick(&FBox, Qt::Key_Backspace);
  QTest::keyClick(&FBox, Qt::Key_Backspace);
  Type(FBox, "z");
  const TRVDocument built = FBox.Document();
  ASSERT_EQ(built.Items.size(), 1u);
  EXPECT_EQ(built.Items[0].Text, u"z");
  EXPECT_FALSE(built.Style.TextStyles[built.Items[0].StyleNo].Jump);
  EXPECT_TRUE(built.Items[0].Tag.empty());
}

TEST_F(EditorBox, TheSameBoxChangeTwiceAddsOneStyle) {
  Show(OneParagraph(u"alpha beta gamma"));
  // Counted after loading and before any formatting, so later counts show just what the commands
  // added.
  const size_t styles = FBox.Bridge().Master().Style.TextStyles.size();
  Select("alpha");
  FBox.ApplyFontSize("14");
  Select("gamma");
  // Blanks around the number must not matter, otherwise this would not give the same size as the
  // call above.
  FBox.ApplyFontSize(" 14 ");
  TRVDocument doc = FBox.Document();
  ASSERT_EQ(doc.Style.TextStyles.size(), styles + 1);
  EXPECT_EQ(doc.Style.TextStyles.back().Size, 14);
  EXPECT_FALSE(doc.Style.TextStyles.back().Standard);
  // Selecting the outer words cuts the text into "alpha", " beta " and "gamma", so items 0 and 2
  // are the two that were changed.
  EXPECT_EQ(doc.Items[0].StyleNo, doc.Items[2].StyleNo);
  // A size that is no number is 10; font, colour and background each make
  // their own combination once.
  Select("beta");
  FBox.ApplyFontSize("huge");
  FBox.ApplyFontName("Courier New");
  FBox.ApplyTextColor(QColor(0, 128, 0));
  FBox.ApplyBackColor(QColor(255, 255, 0));
  doc = FBox.Document();
  // Four commands, but one further style: the model is read only after the last one, and the
  // combinations in between leave nothing behind.
  ASSERT_EQ(doc.Style.TextStyles.size(), styles + 2);
  // Finds a run by its exact text. That works for "beta" because formatting has separated it from
  // the spaces around it.
  auto styleOf = [](const TRVDocument& aDoc, const std::u16string& aText) {
    for (const TRVItem& item : aDoc.Items)
      if (item.Text == aText) return aDoc.Style.TextStyles[item.StyleNo];
    ADD_FAILURE() << "no run of that text";
    return TFontInfo();
  };
  const TFontInfo beta = styleOf(doc, u"beta");
  EXPECT_EQ(beta.Size, 10);
  EXPECT_EQ(beta.FontName, u"Courier New");
  EXPECT_EQ(beta.Color, 0x008000);
  // Yellow with red in the low byte. The green above reads the same in either order.
  EXPECT_EQ(beta.BackColor, 0x00FFFF);
  FBox.ApplyBackColor(std::nullopt);  // "none"
  doc = FBox.Document();
  EXPECT_EQ(styleOf(doc, u"beta").BackColor, clNone);
  // Without a selection the change applies to what is typed next.
  FBox.moveCursor(QTextCursor::End);
  FBox.ApplyFontSize("20");
  Type(FBox, "!");
  doc = FBox.Document();
  EXPECT_EQ(doc.Items.back().Text, u"!");
  EXPECT_EQ(doc.Style.TextStyles[doc.Items.back().StyleNo].Size, 20);
}

TEST_F(EditorBox, FormattingCommandsReachTheDocument) {
  TRVDocument doc;
  for (const char16_t* text : {u"first", u"second", u"third"}) doc.Items.push_back(TRVItem::MakeText(text, 0, 0, true));
  Show(doc);
  Select("first");
  FBox.SetBold(true);
  FBox.SetItalic(true);
  FBox.SetUnderline(true);
  FBox.SetStrikeOut(true);
  FBox.SetParagraphAlignment(rvaCenter);
  Select("second");
  FBox.ToggleBullets();
  // More steps than are needed to reach the limit, so the check below proves that indenting stops
  // at kMaxIndent.
  for (int i = 0; i < 12; ++i) FBox.IncreaseIndent();  // stops at the largest indent
  Select("third");
  FBox.ToggleNumbering();
  TRVDocument built = FBox.Document();
  // The two list paragraphs each have a marker item before their text: "first", marker, "second",
  // marker, "third".
  ASSERT_EQ(built.Items.size(), 5u);
  const TFontInfo& first = built.Style.TextStyles[built.Items[0].StyleNo];
  EXPECT_EQ(first.Style.Bits, TFontStyles().Include(fsBold).Include(fsItalic).Include(fsUnderline).Include(fsStrikeOut).Bits);
  EXPECT_EQ(built.Items[0].ParaNo, 1);  // the sheet's "Centered"
  EXPECT_EQ(built.Items[1].StyleNo, rvsListMarker);
  EXPECT_EQ(built.Style.ListStyles[built.Items[1].ListNo].Levels[0].ListType, rvlstBullet);
  EXPECT_EQ(built.Style.ParaStyles[built.Items[2].ParaNo].LeftIndent, TEditorBox::kMaxIndent);
  EXPECT_EQ(built.Items[3].StyleNo, rvsListMarker);
  EXPECT_EQ(built.Style.ListStyles[built.Items[3].ListNo].Levels[0].ListType, rvlstDecimal);
  // Toggling again leaves the list; decreasing stops at no indent.
  Select("second");
  FBox.ToggleBullets();
  for (int i = 0; i < 12; ++i) FBox.DecreaseIndent();
  FBox.SetBold(true);
  FBox.SetBold(false);
  built = FBox.Document();
  // With the bullet gone "second" moves to index 1, while "third" still has its number.
  ASSERT_EQ(built.Items.size(), 4u);
  EXPECT_EQ(built.Items[1].Text, u"second");
  // Undoing the formatting step by step has to lead back to the original paragraph and text
  // styles, not to new ones that look the same.
  EXPECT_EQ(built.Items[1].ParaNo, 0);
  EXPECT_EQ(built.Items[1].StyleNo, 0);
}

TEST_F(EditorBox, TheCaretStyleReachesTheBoxesWithoutChangingTheText) {
  TRVDocument doc;
  TFontInfo courier;
  courier.FontName = u"Courier New";
  courier.Size = 12;
  courier.Color = 0x0000FF;
  // Blue and green are set and red, in the low byte, is not, so this is cyan, QColor(0, 255, 255).
  courier.BackColor = 0xFFFF00;
  doc.Style.TextStyles.push_back(courier);
  doc.Items.push_back(TRVItem::MakeText(u"arial ", 0, 0, true));
  doc.Items.push_back(TRVItem::MakeText(u"courier", 1, 0, false));
  doc.Items.push_back(OneCellTable(u"in a cell", 1));
  Show(doc);
  // Connected after loading, so it records just the signals from the caret moves below.
  QSignalSpy spy(&FBox, &TEditorBox::CaretStyleChanged);
  QTextCursor c = FBox.textCursor();
  // "arial " takes up positions 0 to 6, so 3 lies in the first run and 9 in the middle of
  // "courier".
  c.setPosition(3);
  FBox.setTextCursor(c);
  EXPECT_EQ(FBox.CaretStyle().FontName, "Arial");
  EXPECT_EQ(FBox.CaretStyle().Size, 10);
  // The standard style has no colours of its own, which is reported as no value and not as black
  // or white.
  EXPECT_FALSE(FBox.CaretStyle().Color.has_value());
  EXPECT_FALSE(FBox.CaretStyle().BackColor.has_value());
  c.setPosition(9);
  FBox.setTextCursor(c);
  const TCaretStyle inCourier = FBox.CaretStyle();
  EXPECT_EQ(inCourier.FontName, "Courier New");
  EXPECT_EQ(inCourier.Size, 12);
  EXPECT_EQ(inCourier.Color, QColor(255, 0, 0));
  EXPECT_EQ(inCourier.BackColor, QColor(0, 255, 255));
  EXPECT_FALSE(inCourier.InTable);
  ASSERT_FALSE(spy.isEmpty());
  // Listeners receive the style through the signal, so its argument must agree with what
  // CaretStyle returns.
  EXPECT_EQ(spy.last().at(0).value<TCaretStyle>(), inCourier);
  Select("a cell");
  EXPECT_TRUE(FBox.CaretStyle().InTable);
  // Reading the style must not write any format into the document, or moving the caret alone would
  // make the note count as changed.
  EXPECT_FALSE(FBox.document()->isModified());
  std::string bytes;
  EXPECT_FALSE(FBox.SaveNoteBody(bytes));
}

TEST_F(EditorBox, PastedHTMLBecomesStylesAndLoadsNothingFromOutside) {
  Show(OneParagraph(u"start "));
  auto* mime = new QMimeData;
  mime->setHtml("<b>bold</b> and <img src=\"file:///etc/hostname\"><img src=\"relative.png\">"
                "<a href=\"https://example.org/\">a link</a>");
  // The clipboard takes ownership of the mime data, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(mime);
  FBox.paste();
  const TRVDocument doc = FBox.Document();
  std::u16string text;
  // Neither picture may leave an item. The joined text shows that they left no placeholder
  // character either.
  for (const TRVItem& item : doc.Items) {
    EXPECT_NE(item.StyleNo, rvsPicture);
    text += item.Text;
  }
  EXPECT_EQ(text, u"start bold and a link");
  ASSERT_GE(doc.Items.size(), 3u);
  EXPECT_TRUE(doc.Style.TextStyles[doc.Items[1].StyleNo].Style.Has(fsBold));
  EXPECT_EQ(doc.Items.back().Tag, u"https://example.org/");
  // Asking for a resource makes the document try to load it, so a null result shows that the
  // loader refuses the file even now.
  EXPECT_TRUE(FBox.document()->resource(QTextDocument::ImageResource, QUrl("file:///etc/hostname")).isNull());
}

TEST_F(EditorBox, PastedBitmapsBecomePicturesLargeOnesAsJPEG) {
  struct TCase {
    int Size;
    const char* Class;
    std::string Starts;
  };
  // As bitmap files, 40 x 40 pixels stay well under 20480 bytes, 100 x 100 go well over.
  const TCase cases[] = {{40, "TBitmap", "BM"}, {100, "TJPEGImage", "\xFF\xD8"}};
  for (const TCase& c : cases) {
    Show(OneParagraph(u"x"));
    QImage image(c.Size, c.Size, QImage::Format_ARGB32);
    // The doubled coordinates reach at most 198, so red and green do not overflow. The product
    // can, and is cut to its low byte.
    for (int y = 0; y < c.Size; ++y)
      for (int x = 0; x < c.Size; ++x) image.setPixel(x, y, qRgb(x * 2, y * 2, (x * y) & 255));
    auto* mime = new QMimeData;
    mime->setImageData(image);
    QGuiApplication::clipboard()->setMimeData(mime);
    FBox.paste();
    const TRVDocument doc = FBox.Document();
    ASSERT_EQ(doc.Items.size(), 2u) << c.Size;
    const TRVItem& pic = doc.Items[1];
    EXPECT_EQ(pic.StyleNo, rvsPicture);
    EXPECT_EQ(pic.PictureClass, c.Class);
    // Searching backwards from position 0 can match only at the very beginning, so this is a test
    // for a prefix.
    EXPECT_EQ(pic.PictureData.rfind(c.Starts, 0), 0u) << c.Size;
    EXPECT_TRUE(pic.Options.Has(rvioSameAsPrev));
    QImage back;
    ASSERT_TRUE(back.loadFromData(reinterpret_cast<const uchar*>(pic.PictureData.data()), int(pic.PictureData.size())));
    // Only the size is compared, because JPEG does not keep the exact pixels.
    EXPECT_EQ(back.size(), QSize(c.Size, c.Size));
    // Stored and loaded again, the picture is the same bytes.
    TRVDocument loaded;
    RVFLoad(RVFSave(doc), loaded);
    EXPECT_EQ(loaded.Items[1].PictureData, pic.PictureData);
  }
}

TEST_F(EditorBox, ABodyThatIsNotRVFIsShownReadOnly) {
  EXPECT_FALSE(FBox.LoadNoteBody("just text"));
  EXPECT_TRUE(FBox.isReadOnly());
  // The keys must have no effect on the text, which the next line checks. SaveNoteBody below must
  // refuse as well.
  Type(FBox, "typed");
  EXPECT_EQ(FBox.toPlainText(), "just text");
  std::string bytes;
  EXPECT_FALSE(FBox.SaveNoteBody(bytes));
  EXPECT_TRUE(FBox.LoadNoteBody(RVFSave(OneParagraph(u"ok"))));
  EXPECT_FALSE(FBox.isReadOnly());
}

// A real window: typed, formatted and pasted into, and kept as a picture in
// the build folder. It runs on whichever platform the environment names
// (Xvfb with "xcb" in its own CTest entry).
TEST_F(EditorBox, AWindowShowsTypedFormattedAndPastedText) {
  FBox.resize(480, 240);
  FBox.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&FBox));
  Show(OneParagraph(u"Quirebook "));
  Type(FBox, "see www.example.org, ");
  // Nothing is selected, so size and colour apply to the text typed next and leave the link before
  // it as it is.
  FBox.ApplyFontSize("18");
  FBox.ApplyTextColor(QColor(200, 0, 0));
  Type(FBox, "big red");
  auto* mime = new QMimeData;
  mime->setHtml("<i> pasted italic</i>");
  QGuiApplication::clipboard()->setMimeData(mime);
  FBox.paste();
  // Lets the event loop run so that pending layout and painting are done before the picture is
  // taken.
  QTest::qWait(20);
  const QImage shot = FBox.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  // The platform's name is part of the file name, so runs on different platforms do not overwrite
  // each other's picture.
  const std::filesystem::path file = std::filesystem::path(QB_EDITOR_TEST_OUTPUT) /
                                     ("editor-" + QGuiApplication::platformName().toStdString() + ".png");
  EXPECT_TRUE(shot.save(QString::fromStdString(file.string())));
  // Some pixels show the red text.
  bool red = false;
  for (int y = 0; y < shot.height() && !red; ++y)
    for (int x = 0; x < shot.width() && !red; ++x) {
      const QColor p = shot.pixelColor(x, y);
      // The text colour is (200, 0, 0), but smoothing blends the edges of the letters with the
      // background, so a range is accepted instead of the exact colour.
      red = p.red() > 150 && p.green() < 80 && p.blue() < 80;
    }
  EXPECT_TRUE(red);
  const TRVDocument doc = FBox.Document();
  EXPECT_EQ(Links(), (std::vector<std::pair<std::u16string, std::u16string>>{{u"www.example.org", u"www.example.org"}}));
  // The pasted run comes last, and its italic has to arrive as a text style although large red
  // text was being typed before it.
  EXPECT_TRUE(doc.Style.TextStyles[doc.Items.back().StyleNo].Style.Has(fsItalic));
}

namespace {

// A table's grid as "row,column:rows x columns" of every cell, in order.
std::string Grid(const TRVTableItem& aTable) {
  std::string out;
  for (const TRVTableCell& c : aTable.Cells)
    out += std::to_string(c.Row) + "," + std::to_string(c.Col) + ":" + std::to_string(c.RowSpan) + "x" +
           std::to_string(c.ColSpan) + " ";
  return out;
}

}  // namespace

TEST_F(EditorBox, SplitCellsMakesTheGridTheCellNeeds) {
  // A split that needs more columns or rows than the cell covers adds them to the whole table, and
  // the neighbours grow to fill the gap. Splitting (0,0) of a 2 x 2 table into two columns makes
  // three, so (1,0) becomes 1x2. A merged cell first uses the columns it already spans: into two
  // it needs none, into three it needs one, and (1,1) below widens.
  struct TCase {
    const char* Name;
    bool MergeFirst;  // (0,0) and (0,1) merged before the split
    int Rows, Columns;
    const char* Grid;
  } cases[] = {
      {"into two columns: the column below spans both", false, 1, 2, "0,0:1x1 0,1:1x1 0,2:1x1 1,0:1x2 1,2:1x1 "},
      {"into two rows: the cell beside spans both", false, 2, 1, "0,0:1x1 0,1:2x1 1,0:1x1 2,0:1x1 2,1:1x1 "},
      {"into two by two", false, 2, 2, "0,0:1x1 0,1:1x1 0,2:2x1 1,0:1x1 1,1:1x1 2,0:1x2 2,2:1x1 "},
      {"a merged cell into the cells it was merged from", true, 1, 2, "0,0:1x1 0,1:1x1 1,0:1x1 1,1:1x1 "},
      {"a merged cell into three columns", true, 1, 3, "0,0:1x1 0,1:1x1 0,2:1x1 1,0:1x1 1,1:1x2 "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Show(OneParagraph(u""));
    ASSERT_TRUE(FBox.InsertTable(2, 2));
    QTextTable* table = FBox.CurrentTable();
    ASSERT_NE(table, nullptr);
    // InsertTable leaves the caret in the first cell, so the text lands there.
    FBox.textCursor().insertText(QStringLiteral("kept"));
    if (c.MergeFirst) table->mergeCells(0, 0, 1, 2);
    // The caret chooses the cell to split, so it is put back into the first one after the merge.
    FBox.setTextCursor(table->cellAt(0, 0).firstCursorPosition());
    ASSERT_TRUE(FBox.SplitCells(c.Rows, c.Columns));
    const TRVDocument doc = FBox.Document();
    // The table is searched for and not taken by index, since a paragraph may stand before it.
    const TRVItem* item = nullptr;
    for (const TRVItem& i : doc.Items)
      if (i.Table) item = &i;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Grid(*item->Table), c.Grid);
    ASSERT_TRUE(item->Table->Cells[0].Data);
    EXPECT_EQ(RVGetPlainText(*item->Table->Cells[0].Data), u"kept") << "the content stays in the first cell";
    // The grid stores and loads.
    TRVDocument back;
    // Throws if the new spans do not make a table that can be loaded, which fails the test.
    RVFLoad(RVFSave(doc), back);
  }
  // Nothing to split: the same shape.
  Show(OneParagraph(u""));
  ASSERT_TRUE(FBox.InsertTable(1, 1));
  // A single cell split into one by one would not change, and this is reported as false.
  EXPECT_FALSE(FBox.SplitCells(1, 1));
}
