/*
 * Keeps tags and their links to items through the notes file's table datasets, with SQL for
 * counting, listing and bulk deletion. The public methods turn a name into a CatID by locating it
 * in the tag table, then look up, append or delete the link row for that CatID and item. Locating
 * also moves the shared table's cursor, and the deletions act on the current record, so the order
 * of these calls matters. The text helpers at the top stand alone: they trim names and convert
 * them to and from the markup of the tag line.
 */
#include "QBTags.h"

#include <algorithm>

#include "QBNotesFile.h"
#include "QDBPlatform.h"

// Tags become root nodes (Parent -1) and each link becomes a child of its tag. A child's key is
// the highest CatId times the item ID plus its own CatId, which keeps keys distinct for IDs from 1
// up: with a highest CatId of 5, item 3 under tag 2 gets 3*5+2 = 17, and the same item under tag 4
// gets 19. UID holds the real CatId or item ID. Sorting by Parent puts the roots before their
// children.
const char* const SQLTagTree =
    "SELECT Category.CatId As TagId, -1 As Parent, Category.CatName, Category.CatId as UID FROM Category\n\r"
    "UNION\n\r"
    "SELECT (SELECT MAX(Category.CatId) FROM Category)*InfoTree.ID+Category.CatId, Category.CatID, InfoTree.Name, "
    "InfoTree.ID as UID\n\r"
    "FROM InfoTree, CategoryDep, Category\n\r"
    "WHERE InfoTree.Id=CategoryDep.Id AND Category.CatId=CategoryDep.CatId\n\r"
    "ORDER BY Parent;";

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\u00A0'; }

TQDBVariant Int64Value(int64_t aValue) {
  TQDBVariant v;
  v.SetAsInt64(aValue);
  return v;
}

TQDBVariant WideValue(const std::u16string& aValue) {
  TQDBVariant v;
  v.SetAsWideString(aValue);
  return v;
}

// Appends a row, sets it up and posts it; a failed post is cancelled so
// the table is left in browse mode.
template <typename Fill>
void AppendPosted(TQDBTable& aTable, Fill aFill) {
  aTable.Append();
  try {
    aFill(aTable);
    aTable.Post();
  } catch (...) {
    if (aTable.IsEditing()) aTable.Cancel();
    throw;
  }
}

}  // namespace

std::u16string QBTrimTagName(const std::u16string& aName) {
  // For a name of blanks only, the first loop runs to the end, so both bounds meet and the result
  // is empty.
  size_t from = 0, to = aName.size();
  while (from < to && IsBlank(aName[from])) ++from;
  while (to > from && IsBlank(aName[to - 1])) --to;
  return aName.substr(from, to - from);
}

std::u16string QBTagLineText(const std::vector<TQBTag>& aTags) {
  std::u16string line = u"  ";
  for (const TQBTag& tag : aTags) {
    line += u"<link>";
    for (char16_t c : tag.Name) {
      switch (c) {
        case u'&': line += u"&amp;"; break;
        case u'<': line += u"&lt;"; break;
        case u'>': line += u"&gt;"; break;
        case u'"': line += u"&quot;"; break;
        default: line += c;
      }
    }
    line += u"</link> ";
  }
  return line;
}

std::u16string QBUnescapeTagLink(const std::u16string& aLinkText) {
  static const struct {
    const char16_t* Entity;
    char16_t Char;
  } kEntities[] = {{u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}};
  std::u16string out;
  for (size_t i = 0; i < aLinkText.size();) {
    bool done = false;
    // Each entity is decoded once and its output is not scanned again, so "&amp;lt;" gives the
    // text "&lt;" and not "<". An '&' that starts none of the four entities is copied as it is.
    if (aLinkText[i] == u'&')
      for (const auto& e : kEntities) {
        std::u16string_view entity(e.Entity);
        if (std::u16string_view(aLinkText).substr(i, entity.size()) == entity) {
          out += e.Char;
          i += entity.size();
          done = true;
          break;
        }
      }
    if (!done) out += aLinkText[i++];
  }
  return out;
}

TQBTags::TQBTags(TQBNotesFile& aFile) : LFile(aFile) {
  FTempQuery.Name = "TempQuery";
  FTagsQuery.Name = "TagsQuery";
  const std::string alias = LFile.Database1().DatabaseName();
  FTempQuery.SetDatabaseName(alias);
  FTagsQuery.SetDatabaseName(alias);
}

TQBTags::~TQBTags() {
  FTagsQuery.Close();
  FTempQuery.Close();
}

// LocateTag, HasLink and AppendLink do not check for an open file themselves, so a public method
// has to come through here before using them.
void TQBTags::CheckOpen() const {
  if (!LFile.IsOpen()) throw EQBTagError("No notes file is open");
}

std::vector<TQBTag> TQBTags::AllTags() {
  CheckOpen();
  TQDBTable& t = LFile.CategoryTable();
  std::vector<TQBTag> tags;
  for (t.First(); !t.Eof(); t.Next())
    tags.push_back({t.FieldByName("CatID").AsLargeInt(), t.FieldByName("CatName").AsWideString()});
  return tags;
}

std::vector<TQBTag> TQBTags::ItemTags(int64_t aID) {
  CheckOpen();
  TQDBQuery& q = LFile.InfoTreeQuery();
  q.Close();
  q.SetSQLText("SELECT * FROM CategoryDep WHERE ID=" + std::to_string(aID) + " ORDER BY CatID");
  q.Open();
  // The keys are collected and the shared query is closed before the names are looked up. The
  // lookups leave CategoryTable on another record.
  std::vector<int64_t> ids;
  for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.FieldByName("CatID").AsLargeInt());
  q.Close();
  std::vector<TQBTag> tags;
  TQDBTable& t = LFile.CategoryTable();
  for (int64_t catID : ids)
    if (t.Locate("CatID", Int64Value(catID))) tags.push_back({catID, t.FieldByName("CatName").AsWideString()});
  return tags;
}

std::vector<TQBTag> TQBTags::AvailableTags(int64_t aID) {
  std::vector<TQBTag> assigned = ItemTags(aID);
  std::vector<TQBTag> available;
  for (TQBTag& tag : AllTags()) {
    // Tags are matched by name, not by CatID.
    bool has = std::any_of(assigned.begin(), assigned.end(), [&](const TQBTag& a) { return a.Name == tag.Name; });
    if (!has) available.push_back(std::move(tag));
  }
  // Names compare by UTF-16 code unit, so "Z" sorts before "a"; equal names keep their table
  // order.
  std::stable_sort(available.begin(), available.end(),
                   [](const TQBTag& a, const TQBTag& b) { return a.Name < b.Name; });
  return available;
}

int64_t TQBTags::LocateTag(const std::u16string& aName) {
  TQDBTable& t = LFile.CategoryTable();
  return t.Locate("CatName", WideValue(aName)) ? t.FieldByName("CatID").AsLargeInt() : -1;
}

bool TQBTags::HasLink(int64_t aCatID, int64_t aID) {
  return LFile.CategoryDepTable().Locate("CatID;ID", {Int64Value(aCatID), Int64Value(aID)});
}

void TQBTags::AppendLink(int64_t aCatID, int64_t aID) {
  AppendPosted(LFile.CategoryDepTable(), [&](TQDBTable& t) {
    t.FieldByName("CatID").SetAsLargeInt(aCatID);
    t.FieldByName("ID").SetAsLargeInt(aID);
  });
}

TQBTags::TAddResult TQBTags::AddTag(int64_t aID, const std::u16string& aName) {
  CheckOpen();
  const std::u16string name = QBTrimTagName(aName);
  if (name.empty()) throw EQBTagError("A tag needs a name");
  // The column holds 1023 characters; a longer name would be stored cut
  // and then never found again under the name the user sees.
  if (name.size() > kMaxTagName) throw EQBTagError("A tag name has at most 1023 characters");
  int64_t catID = LocateTag(name);
  if (catID == -1) {
    AppendPosted(LFile.CategoryTable(), [&](TQDBTable& t) { t.FieldByName("CatName").SetAsWideString(name); });
    // Only CatName was filled in, so the key is read back from the row just posted, which is still
    // current. If adding the link then fails, the new tag remains without one.
    catID = LFile.CategoryTable().FieldByName("CatID").AsLargeInt();
    AppendLink(catID, aID);
    return arCreated;
  }
  if (HasLink(catID, aID)) return arAlreadyAssigned;
  AppendLink(catID, aID);
  return arAssigned;
}

bool TQBTags::Assign(int64_t aID, const std::u16string& aName) {
  CheckOpen();
  // Unlike AddTag, the name is looked up as given, without trimming.
  int64_t catID = LocateTag(aName);
  if (catID == -1) throw EQBTagError("No tag is named " + QDBWideToUtf8(aName));
  if (HasLink(catID, aID)) return false;
  AppendLink(catID, aID);
  return true;
}

bool TQBTags::Unassign(int64_t aID, const std::u16string& aName) {
  CheckOpen();
  int64_t catID = LocateTag(aName);
  if (catID == -1 || !HasLink(catID, aID)) return false;
  // HasLink made the (first) matching link current.
  LFile.CategoryDepTable().Delete();
  return true;
}

int64_t TQBTags::LinkCount(const std::u16string& aName) {
  CheckOpen();
  int64_t catID = LocateTag(aName);
  if (catID == -1) return 0;
  FTempQuery.Close();
  FTempQuery.SetSQLText("SELECT COUNT(*) a FROM CategoryDep WHERE CatID=" + std::to_string(catID));
  FTempQuery.Open();
  int64_t count = FTempQuery.FieldByName("a").AsLargeInt();
  FTempQuery.Close();
  return count;
}

std::string TQBTags::DeleteQuestion(int64_t aCount) {
  return "This tag assigned to " + std::to_string(aCount) + " item(s). Are you sure you want to delete it?";
}

bool TQBTags::DeleteTag(const std::u16string& aName, const std::function<bool(int64_t aCount)>& aConfirm) {
  CheckOpen();
  if (LocateTag(aName) == -1) throw EQBTagError("No tag is named " + QDBWideToUtf8(aName));
  int64_t count = LinkCount(aName);
  // LinkCount moves between datasets, so the tag is made current again; without links the code
  // goes straight to the Delete at the end, which removes whatever row is current.
  int64_t catID = LocateTag(aName);
  if (count >= 1) {
    // A missing aConfirm counts as a refusal. Both cases return before anything has been changed.
    if (!aConfirm || !aConfirm(count)) return false;
    FTempQuery.Close();
    FTempQuery.SetSQLText("DELETE FROM CategoryDep WHERE CatID=" + std::to_string(catID));
    FTempQuery.ExecSQL();
    FTempQuery.Close();
    // The statement changed the table under the dataset's cursor.
    LFile.CategoryDepTable().Refresh();
    // The confirmation may have run code that moved CategoryTable, so the tag is located again and
    // must still have the key whose links were removed.
    if (LocateTag(aName) != catID) throw EQBTagError("The tag changed while it was deleted");
  }
  LFile.CategoryTable().Delete();
  return true;
}

void TQBTags::OpenTagTree(TQDBQuery& aQuery) {
  CheckOpen();
  // Closing first makes a query that is already open run again and show the current tags and
  // links.
  aQuery.Close();
  aQuery.SetSQLText(SQLTagTree);
  aQuery.Open();
}
