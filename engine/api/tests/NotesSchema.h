// The notes file's three tables, made through table datasets, and a fixture
// with an open database object on a fresh file under the alias "quirebook".
#pragma once

#include <memory>
#include <string>

#include "ApiTestUtil.h"
#include "QDBTable.h"

inline TQDBVariant LargeInt(int64_t aValue) {
  TQDBVariant v;
  v.SetAsInt64(aValue);
  return v;
}
inline TQDBVariant Int(int32_t aValue) {
  TQDBVariant v;
  v.SetAsInteger(aValue);
  return v;
}
inline TQDBVariant Wide(const std::string& aUtf8) {
  TQDBVariant v;
  v.SetAsWideString(QDBUtf8ToWide(aUtf8));
  return v;
}

// InfoTree (ID AUTOINCLARGEINT, ParentID LARGEINT DEFAULT -1, Name
// WIDESTRING(1023), Info BLOB, Attach BLOB, AttachName WIDESTRING(200),
// FontColor STRING(16), IconIndex INTEGER DEFAULT -1, StateIconIndex
// INTEGER DEFAULT -1, Type INTEGER, PRIMARY KEY IDS (ID, Name)).
inline void DefineInfoTree(TQDBTable& t) {
  t.AdvFieldDefs.Clear();
  t.AdvIndexDefs.Clear();
  t.AdvFieldDefs.Add("ID", aftAutoIncLargeint);
  t.AdvFieldDefs.Add("ParentID", aftLargeint).DefaultValue = LargeInt(-1);
  t.AdvFieldDefs.Add("Name", aftWideString, 1023);
  t.AdvFieldDefs.Add("Info", aftBlob);
  t.AdvFieldDefs.Add("Attach", aftBlob);
  t.AdvFieldDefs.Add("AttachName", aftWideString, 200);
  t.AdvFieldDefs.Add("FontColor", aftString, 16);
  t.AdvFieldDefs.Add("IconIndex", aftInteger).DefaultValue = Int(-1);
  t.AdvFieldDefs.Add("StateIconIndex", aftInteger).DefaultValue = Int(-1);
  t.AdvFieldDefs.Add("Type", aftInteger);
  t.AdvIndexDefs.Add("IDS", "ID;Name", ixPrimary);
}
// Category (CatID AUTOINCLARGEINT, CatName WIDESTRING(1023) NOT NULL).
inline void DefineCategory(TQDBTable& t) {
  t.AdvFieldDefs.Clear();
  t.AdvIndexDefs.Clear();
  t.AdvFieldDefs.Add("CatID", aftAutoIncLargeint);
  t.AdvFieldDefs.Add("CatName", aftWideString, 1023, true);
}
// CategoryDep (CatID LARGEINT, ID LARGEINT).
inline void DefineCategoryDep(TQDBTable& t) {
  t.AdvFieldDefs.Clear();
  t.AdvIndexDefs.Clear();
  t.AdvFieldDefs.Add("CatID", aftLargeint);
  t.AdvFieldDefs.Add("ID", aftLargeint);
}

class TNotesFileTest : public TApiDirTest {
protected:
  void SetUp() override {
    TApiDirTest::SetUp();
    FFile = Path("notes.qbk");
    CreateFile(FFile);
    FDb = std::make_unique<TQDBDatabase>();
    FDb->SetDatabaseName("quirebook");
    FDb->SetDatabaseFileName(FFile);
    FDb->Open();
    for (auto define : {&DefineInfoTree, &DefineCategory, &DefineCategoryDep}) {
      TQDBTable t;
      t.SetDatabaseName("quirebook");
      t.SetTableName(define == &DefineInfoTree ? "InfoTree" : define == &DefineCategory ? "Category" : "CategoryDep");
      define(t);
      t.CreateTable();
    }
  }
  void TearDown() override {
    FDb.reset();
    TApiDirTest::TearDown();
  }
  std::unique_ptr<TQDBTable> OpenTable(const std::string& aName) {
    auto t = std::make_unique<TQDBTable>();
    t->Name = aName + "Table";
    t->SetDatabaseName("quirebook");
    t->SetTableName(aName);
    t->Open();
    return t;
  }
  // Appends an InfoTree item; its key.
  static int64_t AddItem(TQDBTable& t, const std::string& aName, int64_t aParent, const std::string& aBody = {}) {
    t.Append();
    t.FieldByName("Name").SetAsString(aName);
    t.FieldByName("ParentID").SetAsLargeInt(aParent);
    if (!aBody.empty()) {
      auto s = t.CreateBlobStream(t.FieldByName("Info"), bmWrite);
      s->Write(aBody.data(), int64_t(aBody.size()));
    }
    t.Post();
    return t.FieldByName("ID").AsLargeInt();
  }
  static std::string Body(TQDBTable& t) {
    auto s = t.CreateBlobStream(t.FieldByName("Info"), bmRead);
    std::string out(size_t(s->GetSize()), '\0');
    if (!out.empty()) s->Read(out.data(), int64_t(out.size()));
    return out;
  }
  static std::vector<std::string> Names(TQDBDataSet& t, const char* aField = "Name") {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName(aField).AsString());
    return out;
  }
  std::string FFile;
  std::unique_ptr<TQDBDatabase> FDb;
};
