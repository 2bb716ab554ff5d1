/*
 * Carries out the command-line tool's tag and search commands on a notes file. RunTagCommand picks
 * the command by its first word, checks the argument count, and then changes a tag itself or hands
 * over to Tags or Search, which gather their full result before printing it. Results go to
 * standard output as JSON or tab-separated lines, and remarks go to standard error. Wrong usage
 * raises invalid_argument; an unknown item, or a tag the item lacks on removal, raises
 * runtime_error.
 */
#include "QBKTagCommands.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <stdexcept>

#include "QBNoteTree.h"
#include "QBNotesFile.h"
#include "QBSearch.h"
#include "QBTags.h"
#include "QDBPlatform.h"

const char* const kTagCommandsUsage =
    "  tags FILE [--json]                       every tag with its items\n"
    "  tag FILE ID TAG                          give the item a tag\n"
    "  untag FILE ID TAG                        take a tag from the item\n"
    "  search FILE TEXT [--captions [--exact]] [--json]\n";

namespace {

// The count takes in the command word and the file, so "tag FILE ID TAG" needs 4 and the ID sits
// at index 2.
void Need(const TQBKTagCommand& aCommand, size_t aCount) {
  if (aCommand.Positional.size() != aCount)
    throw std::invalid_argument("wrong number of arguments for " + aCommand.Positional[0]);
}

// Looks the ID up in the tree so that an unknown item is rejected before any tag is touched.
int64_t ItemID(const TQBKTagCommand& aCommand, const TQBNoteTree& aTree, size_t aIndex) {
  const int64_t id = aCommand.ParseID(aCommand.Positional.at(aIndex));
  if (!aTree.Contains(id)) throw std::runtime_error("no item with ID " + std::to_string(id));
  return id;
}

struct TTreeTag {
  int64_t CatID;
  std::string Name;
  std::vector<std::pair<int64_t, std::string>> Items;
};

void Tags(const TQBKTagCommand& aCommand, TQBNotesFile& aFile) {
  TQBTags tags(aFile);
  TQDBQuery& q = tags.TagsQuery();
  tags.OpenTagTree(q);
  std::map<int64_t, TTreeTag> byID;
  // Item rows may come before the row of their tag, so they wait here, keyed by tag ID, until the
  // whole query has been read.
  std::vector<std::pair<int64_t, std::pair<int64_t, std::string>>> links;
  for (q.First(); !q.Eof(); q.Next()) {
    int64_t parent = q.FieldByName("Parent").AsLargeInt();
    int64_t uid = q.FieldByName("UID").AsLargeInt();
    std::string name = q.FieldByName("CatName").AsString();
    // A row with parent -1 is a tag and its UID is the tag's ID; in other rows UID is the item and
    // Parent the tag.
    if (parent == -1) byID[uid] = {uid, name, {}};
    else links.push_back({parent, {uid, name}});
  }
  q.Close();
  // A link whose tag has no row is left out; without the count test, operator[] would create a
  // nameless tag for it.
  for (auto& [catID, item] : links)
    if (byID.count(catID)) byID[catID].Items.push_back(item);
  std::vector<TTreeTag> list;
  for (auto& [id, tag] : byID) {
    // Names compare byte by byte, so "Zebra" comes before "apple".
    std::sort(tag.Items.begin(), tag.Items.end(), [](auto& a, auto& b) { return a.second < b.second; });
    list.push_back(std::move(tag));
  }
  // The map delivers the tags in CatID order, and the stable sort keeps that order among tags of
  // the same name.
  std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
  if (aCommand.Json) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
      out += (i ? ",{" : "{") + std::string("\"CatID\":") + std::to_string(list[i].CatID) +
             ",\"Name\":" + aCommand.JsonString(list[i].Name) + ",\"Items\":[";
      for (size_t k = 0; k < list[i].Items.size(); ++k)
        out += (k ? ",{" : "{") + std::string("\"ID\":") + std::to_string(list[i].Items[k].first) +
               ",\"Name\":" + aCommand.JsonString(list[i].Items[k].second) + "}";
      out += "]}";
    }
    std::cout << out << "]\n";
    return;
  }
  for (const TTreeTag& tag : list) {
    std::cout << tag.CatID << '\t' << tag.Name << '\n';
    for (const auto& [id, name] : tag.Items) std::cout << "  " << id << '\t' << name << '\n';
  }
}

void Search(const TQBKTagCommand& aCommand, TQBNotesFile& aFile) {
  const std::u16string text = QDBUtf8ToWide(aCommand.Positional.at(2));
  if (text.empty()) throw std::invalid_argument("search needs a text");
  // Without this check the flag would be silently ignored, as the full-text branch does not look
  // at it.
  if (aCommand.Exact && !aCommand.Captions) throw std::invalid_argument("--exact applies to --captions only");
  TQBSearch search(aFile);
  std::vector<TQBSearchHit> hits;
  if (aCommand.Captions) {
    TQDBQuery q;
    q.Name = "SearchQuery";
    search.CaptionSearch(q, text, aCommand.Exact);
    for (q.First(); !q.Eof(); q.Next())
      hits.push_back({q.FieldByName("ID").AsLargeInt(), q.FieldByName("Name").AsWideString()});
    q.Close();
    // Caption hits are put in ID order here; full-text hits keep the order FindText gives them.
    std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.ID < b.ID; });
  } else {
    TQBFullTextResult result = search.FindText(text);
    // Goes to standard error so that JSON on standard output stays parseable.
    if (!result.Message.empty()) std::cerr << "qbk: " << result.Message << '\n';
    hits = std::move(result.Hits);
  }
  if (aCommand.Json) {
    std::string out = "[";
    for (size_t i = 0; i < hits.size(); ++i)
      out += (i ? ",{" : "{") + std::string("\"ID\":") + std::to_string(hits[i].ID) +
             ",\"Name\":" + aCommand.JsonString(QDBWideToUtf8(hits[i].Name)) + "}";
    std::cout << out << "]\n";
    return;
  }
  for (const TQBSearchHit& hit : hits) std::cout << hit.ID << '\t' << QDBWideToUtf8(hit.Name) << '\n';
}

}  // namespace

// Returns false, with nothing done, for a word that is not one of its commands, and true once a
// command has run; failures leave as exceptions.
bool RunTagCommand(const TQBKTagCommand& aCommand, TQBNotesFile& aFile, TQBNoteTree& aTree) {
  const std::string& cmd = aCommand.Positional.at(0);
  if (cmd == "tags") {
    Need(aCommand, 2);
    Tags(aCommand, aFile);
  } else if (cmd == "tag" || cmd == "untag") {
    Need(aCommand, 4);
    int64_t id = ItemID(aCommand, aTree, 2);
    const std::u16string name = QDBUtf8ToWide(aCommand.Positional[3]);
    TQBTags tags(aFile);
    if (cmd == "tag") {
      // Giving a tag twice counts as success with a remark, whereas removing a tag the item lacks
      // is an error.
      if (tags.AddTag(id, name) == TQBTags::arAlreadyAssigned)
        std::cerr << "qbk: item " << id << " has that tag already\n";
    } else if (!tags.Unassign(id, name)) {
      throw std::runtime_error("item " + std::to_string(id) + " has no tag '" + aCommand.Positional[3] + "'");
    }
  } else if (cmd == "search") {
    Need(aCommand, 3);
    Search(aCommand, aFile);
  } else {
    return false;
  }
  return true;
}
