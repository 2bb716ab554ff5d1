// QBSQLStrings: the notes program's SQL texts.
//
// The schema scripts are fixed texts; DROP TABLE of a missing table does
// nothing, so running them on an existing file empties it. Statements carry
// item keys as decimal numbers written from 64-bit integers, never text a
// user typed; text values go through query parameters, and QBQuoteSQLText
// (every apostrophe doubled) is there for a text literal that cannot.
//
// Thread safety: constants and pure functions; safe anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern const char* const SQLCreateInfoTree;
extern const char* const SQLCreateCategory;
extern const char* const SQLCreateCategoryDep;

// "DELETE FROM CategoryDep WHERE ID=" and the key in decimal.
std::string SQLDeleteItemLinksOf(int64_t aID);
// The links of several items: "... WHERE ID IN (k1,k2,...)".
std::string SQLDeleteItemLinksOf(const std::vector<int64_t>& aIDs);
// The tag links of one item in tag order.
std::string SQLSelectItemLinksOf(int64_t aID);
// A text literal: apostrophes doubled, the whole in apostrophes.
std::string QBQuoteSQLText(const std::string& aText);
