/*
 * Supplies SQL texts only; callers such as TQBNotesFile run them through a query.
 */
#include "QBSQLStrings.h"

// TQBNotesFile and TQBTextIndex select the index IDS by name, so renaming it here breaks both.
const char* const SQLCreateInfoTree =
    "DROP TABLE InfoTree;CREATE TABLE InfoTree (ID AUTOINCLARGEINT,ParentID LARGEINT DEFAULT -1,"
    "Name WIDESTRING(1023),Info BLOB,Attach BLOB,AttachName WIDESTRING(200),FontColor STRING(16),"
    "IconIndex INTEGER DEFAULT -1,StateIconIndex INTEGER DEFAULT -1,Type INTEGER,PRIMARY KEY IDS (ID, Name));";
const char* const SQLCreateCategory =
    "DROP TABLE Category;CREATE TABLE Category (CatID AUTOINCLARGEINT,CatName WIDESTRING(1023) NOT NULL);";
const char* const SQLCreateCategoryDep = "DROP TABLE CategoryDep;CREATE TABLE CategoryDep (CatID LARGEINT,ID LARGEINT);";


std::string SQLDeleteItemLinksOf(int64_t aID) { return "DELETE FROM CategoryDep WHERE ID=" + std::to_string(aID); }

std::string SQLDeleteItemLinksOf(const std::vector<int64_t>& aIDs) {
  // Keys {7} give "ID=7" and {7,9} give "ID IN (7,9)"; the list must hold at least one key, or the
  // parentheses stay empty.
  if (aIDs.size() == 1) return SQLDeleteItemLinksOf(aIDs[0]);
  std::string sql = "DELETE FROM CategoryDep WHERE ID IN (";
  for (size_t i = 0; i < aIDs.size(); ++i) sql += (i ? "," : "") + std::to_string(aIDs[i]);
  return sql + ")";
}

std::string SQLSelectItemLinksOf(int64_t aID) {
  return "SELECT * FROM CategoryDep WHERE ID=" + std::to_string(aID) + " ORDER BY CatID";
}

std::string QBQuoteSQLText(const std::string& aText) {
  std::string out = "'";
  for (char c : aText) {
    out += c;
    // O'Neil becomes 'O''Neil'; going byte by byte suits UTF-8, whose multibyte sequences never
    // contain an apostrophe byte.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}
