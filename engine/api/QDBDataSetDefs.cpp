// Detailed definitions and their engine form (see QDBDataSetDefs.h).
#include "QDBDataSetDefs.h"

#include <algorithm>
#include <cctype>

#include "QDBBase.h"
#include "QDBConst.h"
#include "QDBExcept.h"

namespace {

// Moves both ends inward until they meet a non-blank, so a string of blanks gives b == e and an
// empty result; blanks inside stay. The unsigned char casts matter: isspace is undefined for the
// negative values that UTF-8 bytes can have as plain char.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool ListHas(const std::vector<std::string>& aList, const std::string& aName) {
  return std::any_of(aList.begin(), aList.end(), [&](const std::string& n) { return QDBSameName(n, aName); });
}

// Index columns of character and byte-string types keep a positive size as
// given; every other column keeps 20 value bytes in the index pages.
bool KeepsGivenIndexedSize(TQDBAdvancedFieldType aType) {
  return aType == aftChar || aType == aftString || aType == aftWideChar || aType == aftWideString ||
         aType == aftBytes || aType == aftVarBytes;
}

// The column names are spelled as in the index's own field list, which may differ in case from the
// field definitions. {"ID", "Line"} with "C_PK" gives "C_PK$ID$Line".
std::string ConstraintName(const char* aPrefix, const std::vector<std::string>& aColumns) {
  std::string name = aPrefix;
  for (const std::string& c : aColumns) name += "$" + c;
  return name;
}

}  // namespace

std::vector<std::string> QDBSplitFieldNames(const std::string& aNames) {
  std::vector<std::string> out;
  size_t start = 0;
  // A missing separator makes end the string's size, so start = end + 1 passes the size and ends
  // the loop. "A; ;B" (size 5) gives "A" from 0..1, a blank item from 2..3 that is skipped, and
  // "B" from 4..5; start is then 6.
  while (start <= aNames.size()) {
    const size_t end = std::min(aNames.find(';', start), aNames.size());
    std::string n = Trim(aNames.substr(start, end - start));
    if (!n.empty()) out.push_back(n);
    start = end + 1;
  }
  return out;
}

// The reference points into the vector: a later Add may reallocate it and a Delete may shift it,
// so finish with it before changing the list. Duplicate names are accepted here; lookups then find
// the first one.
TQDBAdvFieldDef& TQDBAdvFieldDefs::Add(const std::string& aName, TQDBAdvancedFieldType aDataType, int32_t aSize,
                                       bool aRequired) {
  TQDBAdvFieldDef d;
  d.Name = aName;
  d.DataType = aDataType;
  d.Size = aSize;
  d.Required = aRequired;
  FItems.push_back(std::move(d));
  return FItems.back();
}

int32_t TQDBAdvFieldDefs::IndexOf(const std::string& aName) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (QDBSameName(FItems[i].Name, aName)) return int32_t(i);
  return -1;
}

TQDBAdvFieldDef* TQDBAdvFieldDefs::Find(const std::string& aName) {
  const int32_t i = IndexOf(aName);
  return i < 0 ? nullptr : &FItems[size_t(i)];
}

void TQDBAdvFieldDefs::Delete(const std::string& aName) {
  const int32_t i = IndexOf(aName);
  if (i < 0) QDBRaise(30349, SQDBFieldNotFound, {aName});
  FItems.erase(FItems.begin() + i);
}

// The name counts as well as the flag: "my_temporary_idx" is temporary even with Temporary false.
// Assign relies on this to leave such indexes out of a copy.
bool TQDBAdvIndexDef::IsTemporary() const {
  std::string upper = Name;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  return Temporary || upper.find("TEMPORARY") != std::string::npos;
}

TQDBAdvIndexDef& TQDBAdvIndexDefs::Add(const std::string& aName, const std::string& aFields,
                                       TQDBIndexOptions aOptions, const std::string& aDescFields,
                                       const std::string& aCaseInsFields) {
  TQDBAdvIndexDef d;
  d.Name = aName;
  d.Fields = aFields;
  d.Options = aOptions;
  d.DescFields = aDescFields;
  d.CaseInsFields = aCaseInsFields;
  FItems.push_back(std::move(d));
  return FItems.back();
}

int32_t TQDBAdvIndexDefs::IndexOf(const std::string& aName) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (QDBSameName(FItems[i].Name, aName)) return int32_t(i);
  return -1;
}

void TQDBAdvIndexDefs::Assign(const TQDBAdvIndexDefs& aSource, bool aSkipTemporary) {
  // Without this test, assigning a list to itself would clear the items it is about to copy.
  if (this == &aSource) return;
  FItems.clear();
  for (const TQDBAdvIndexDef& d : aSource.FItems)
    if (!aSkipTemporary || !d.IsTemporary()) FItems.push_back(d);
}

// The three output lists are emptied first and filled as the work goes on, so an index error
// raised half-way leaves them partly filled; use them only after a normal return.
void QDBAdvToEngineDefs(const TQDBAdvFieldDefs& aFields, const TQDBAdvIndexDefs& aIndexes, TQDBFieldDefs& aFieldDefs,
                        TQDBIndexDefs& aIndexDefs, TQDBConstraintDefs& aConstraintDefs) {
  aFieldDefs.Clear();
  aIndexDefs.Clear();
  aConstraintDefs.Clear();
  for (int32_t i = 0; i < aFields.Count(); ++i) {
    const TQDBAdvFieldDef& a = aFields[i];
    TQDBFieldDef& f = aFieldDefs.Add(a.Name, a.DataType, a.Size);
    // The engine gives every new field its own object id; the detailed
    // definition's id only maps data while restructuring.
    if (!a.DefaultValue.IsNull()) f.SetDefaultValue(a.DefaultValue);
    f.AutoincIncrement = a.AutoincIncrement;
    f.AutoincInitialValue = a.AutoincInitialValue;
    f.AutoincMinValue = a.AutoincMinValue;
    f.AutoincMaxValue = a.AutoincMaxValue;
    f.AutoincCycled = a.AutoincCycled;
    f.BLOBCompressionAlgorithm = a.BLOBCompressionAlgorithm;
    f.BLOBCompressionMode = a.BLOBCompressionMode;
    // A block size of zero or less falls back to the same 102400 a new definition starts with.
    f.BLOBBlockSize = a.BLOBBlockSize > 0 ? a.BLOBBlockSize : 102400;
    if (a.Required) aConstraintDefs.AddNotNull("C_NotNull$" + a.Name, a.Name);
    // One bound is enough for a check constraint; the other is then passed on as a null value.
    if (!a.MinValue.IsNull() || !a.MaxValue.IsNull())
      aConstraintDefs.AddCheck("C_Check$" + a.Name, a.Name, a.MinValue, a.MaxValue);
  }
  for (int32_t i = 0; i < aIndexes.Count(); ++i) {
    const TQDBAdvIndexDef& a = aIndexes[i];
    const std::vector<std::string> columns = QDBSplitFieldNames(a.Fields);
    // Checked before AddCreated, so an index without fields raises before an empty definition is
    // added for it.
    if (columns.empty()) QDBRaise(20047, SQDBCannotFindIndexField, {a.Fields});
    const std::vector<std::string> desc = QDBSplitFieldNames(a.DescFields);
    const std::vector<std::string> caseIns = QDBSplitFieldNames(a.CaseInsFields);
    const std::vector<std::string> sizes = QDBSplitFieldNames(a.MaxIndexedSizes);
    TQDBIndexDef& d = aIndexDefs.AddCreated();
    d.SetName(a.Name);
    // A primary index is marked unique too. The constraint choice below therefore has to test
    // Primary first, or a primary key would get a "C_Unique" constraint.
    d.Unique = (a.Options & (ixUnique | ixPrimary)) != 0;
    d.Primary = (a.Options & ixPrimary) != 0;
    d.Temporary = a.Temporary;
    for (size_t c = 0; c < columns.size(); ++c) {
      const int32_t f = aFields.IndexOf(columns[c]);
      if (f < 0) QDBRaise(20047, SQDBCannotFindIndexField, {columns[c]});
      // Sizes go to columns by position. With Fields "Name;Age" and sizes "40;8", a string Name
      // gets 40, while an integer Age stays at 20. Text that atoi reads as 0, a negative size or a
      // missing one also leaves 20.
      int32_t size = 20;
      if (c < sizes.size() && KeepsGivenIndexedSize(aFields[f].DataType)) {
        const int32_t given = std::atoi(sizes[c].c_str());
        if (given > 0) size = given;
      }
      // The two index options apply to the whole index; without them a column is descending or
      // case-insensitive when its own list names it. The name is taken from the field definition,
      // so the engine gets that spelling.
      d.AddColumn(aFields[f].Name, (a.Options & ixDescending) != 0 || ListHas(desc, columns[c]),
                  (a.Options & ixCaseInsensitive) != 0 || ListHas(caseIns, columns[c]), size);
    }
    if (d.Primary)
      aConstraintDefs.AddPK(ConstraintName("C_PK", columns), a.Name, columns);
    else if (d.Unique)
      aConstraintDefs.AddUnique(ConstraintName("C_Unique", columns), a.Name, columns);
  }
}

void QDBEngineToAdvDefs(const TQDBFieldDefs& aFieldDefs, const TQDBIndexDefs& aIndexDefs,
                        const TQDBConstraintDefs& aConstraintDefs, TQDBAdvFieldDefs& aFields,
                        TQDBAdvIndexDefs& aIndexes) {
  aFields.Clear();
  aIndexes.Clear();
  for (int32_t i = 0; i < aFieldDefs.Count(); ++i) {
    const TQDBFieldDef& f = aFieldDefs[i];
    TQDBAdvFieldDef& a = aFields.Add(f.Name(), f.AdvancedFieldType, f.FieldSize);
    a.ObjectID = f.ObjectID;
    a.DefaultValue = f.DefaultValue();
    a.AutoincIncrement = f.AutoincIncrement;
    a.AutoincInitialValue = f.AutoincInitialValue;
    a.AutoincMinValue = f.AutoincMinValue;
    a.AutoincMaxValue = f.AutoincMaxValue;
    a.AutoincCycled = f.AutoincCycled;
    a.BLOBCompressionAlgorithm = f.BLOBCompressionAlgorithm;
    a.BLOBCompressionMode = f.BLOBCompressionMode;
    a.BLOBBlockSize = f.BLOBBlockSize;
  }
  // Runs after the fields are filled, because a constraint is attached to its field by name; one
  // whose column is not found is passed over. Primary and unique constraints are not read here,
  // since the index definitions below carry those flags.
  for (int32_t i = 0; i < aConstraintDefs.Count(); ++i) {
    const TQDBConstraintDef& c = aConstraintDefs[i];
    if (c.ConstraintType == ctNotNull) {
      if (TQDBAdvFieldDef* a = aFields.Find(static_cast<const TQDBConstraintDefNotNull&>(c).ColumnName))
        a->Required = true;
    } else if (c.ConstraintType == ctCheck) {
      const auto& k = static_cast<const TQDBConstraintDefCheck&>(c);
      if (TQDBAdvFieldDef* a = aFields.Find(k.ColumnName)) {
        a->MinValue = k.MinValue;
        a->MaxValue = k.MaxValue;
      }
    }
  }
  for (int32_t i = 0; i < aIndexDefs.Count(); ++i) {
    const TQDBIndexDef& d = aIndexDefs[i];
    std::string fields, desc, caseIns, sizes;
    for (const TQDBIndexColumn& c : d.IndexColumns) {
      // Fields and sizes grow together and share a separator, which keeps their positions matched.
      // The other two lists can skip columns and need their own test: columns A (descending) and
      // B, both of size 20, give "A;B", "20;20" and "A".
      const char* sep = fields.empty() ? "" : ";";
      fields += sep + c.FieldName;
      sizes += sep + std::to_string(c.MaxIndexedSize);
      if (c.Descending) desc += (desc.empty() ? "" : ";") + c.FieldName;
      if (c.CaseInsensitive) caseIns += (caseIns.empty() ? "" : ";") + c.FieldName;
    }
    // Direction and case go back as column lists, not as ixDescending or ixCaseInsensitive,
    // because they can differ from column to column.
    TQDBAdvIndexDef& a =
        aIndexes.Add(d.Name(), fields, TQDBIndexOptions((d.Primary ? ixPrimary : 0) | (d.Unique ? ixUnique : 0)),
                     desc, caseIns);
    a.MaxIndexedSizes = sizes;
    a.Temporary = d.Temporary;
  }
}
