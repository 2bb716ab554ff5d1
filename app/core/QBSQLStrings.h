// QBSQLStrings: the notes program's SQL texts.
//
// The schema scripts are fixed texts; DROP TABLE of a missing table does
// nothing, so running them on an existing file empties it. Statements that
// carry values take them as parameters (":ID") where the engine binds
// them, or as decimal numbers built from 64-bit integers, never from text
// a user typed; QBQuoteSQLText doubles every apostrophe for the rare text
// literal.
//
// Thread safety: constants and pure functions; safe anywhere.
#pragma once

#include <cstdint>
#include <string>

extern const char* const SQLCreateInfoTree;
extern const char* const SQLCreateCategory;
extern const char* const SQLCreateCategoryDep;

// Removes the tag links of one item (the item key is the parameter ID).
extern const char* const SQLDeleteItemLinks;
// The tag links of one item in tag order (parameter ID).
extern const char* const SQLSelectItemLinks;

// "DELETE FROM CategoryDep WHERE ID=" and the key in decimal.
std::string SQLDeleteItemLinksOf(int64_t aID);
// A text literal: apostrophes doubled, the whole in apostrophes.
std::string QBQuoteSQLText(const std::string& aText);
