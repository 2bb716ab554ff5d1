// What the editor tests share: the one application object, on the
// offscreen platform unless the environment names another (the window
// test runs under Xvfb with "xcb"), and small document pieces.
#pragma once

#include <QApplication>

#include <memory>
#include <string>

#include "RVDocument.h"

inline void EnsureApplication() {
  if (QApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "qb_editor_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// A hyperlink text style: underlined, blue.
inline TFontInfo LinkStyle() {
  TFontInfo link;
  link.Jump = true;
  link.Style.Include(fsUnderline);
  link.Color = 0xFF0000;
  return link;
}

// A table of one cell that holds one paragraph in text style aStyle.
inline TRVItem OneCellTable(const std::u16string& aText, int32_t aStyle = 0) {
  TRVItem table;
  table.StyleNo = rvsTable;
  table.Table = std::make_unique<TRVTableItem>();
  table.Table->SetSize(1, 1);
  table.Table->Cells[0].Data = std::make_unique<TRVDocument>();
  table.Table->Cells[0].Data->Items.push_back(TRVItem::MakeText(aText, aStyle, 0, true));
  return table;
}
