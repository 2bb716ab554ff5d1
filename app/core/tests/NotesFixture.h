// A fresh notes file in a private folder, with helpers to add items and
// give them bodies, for the tag and search tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "QBNoteBody.h"
#include "QBNoteTree.h"
#include "QBNotesFile.h"
#include "QDBPlatform.h"
#include "RVFile.h"
#include "TestDir.h"

inline std::u16string W(const std::string& aUtf8) { return QDBUtf8ToWide(aUtf8); }

class NotesFixture : public ::testing::Test {
protected:
  void SetUp() override {
    FName = TQBNotesFile::NewFileName(FDir / "notes");
    FFile.New(FName);
    FTree.Load();
  }
  int64_t Root() const { return FTree.Children(-1).at(0); }
  int64_t AddItem(const std::string& aName, int64_t aParent = -2) {
    return FTree.Add(aParent == -2 ? Root() : aParent, W(aName));
  }
  void SetBody(int64_t aID, const TRVDocument& aDoc) {
    TQBNoteBody body(FFile);
    ASSERT_TRUE(body.Load(aID));
    body.SetRVF(RVFSave(aDoc));
    ASSERT_TRUE(body.Store());
  }
  int64_t CurrentID() { return FFile.InfoTreeTable().FieldByName("ID").AsLargeInt(); }

  TTestDir FDir;
  std::string FName;
  TQBNotesFile FFile;
  TQBNoteTree FTree{FFile};
};
