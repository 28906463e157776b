/*
 * Checks DecideListWay against a table that pairs facts about a name with the way expected for
 * them. A row starts from the default TListFacts, sets the kind and changes only the facts it is
 * about, so a failing row points at the fact, or pair of facts, that turned the decision. One loop
 * runs the rows and compares the way, the refusal code and, for writing in place, the sync flag.
 * The facts are plain values, so no file, pipe or device has to exist on the disk.
 */
#include "platform/list_way.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tamrisk::platform {
namespace {

// Every row of the manual's WHERE THE LIST GOES, and what a race or a fault can make of the
// name by the commit, each as the facts a side gathers: what stands at the name, its folder and
// its file system.
TEST(ListWay, EachFactOfTheNameDecidesTheWay) {
  using TKind = TEntryKind;
  using TFacts = TListFacts;
  const struct {
    const char* what;
    TKind kind;                           // what stands at the name
    // Left empty when the kind alone decides; the loop must test it, as calling an empty
    // std::function throws.
    std::function<void(TFacts&)> more{};  // the facts that differ from an ordinary file's
    // A row that ends before this field expects a refusal, which is why the refused rows name no
    // way.
    TWay way = TWay::kRefused;
    bool sync = true;
  } rows[] = {
      // Replaced.
      {"nothing", TKind::kNothing, {}, TWay::kReplaceUnnamed},
      {"nothing, where files cannot be unnamed", TKind::kNothing,
       [](TFacts& f) { f.unnamedFiles = false; }, TWay::kReplaceNamed},
      {"a file of one name", TKind::kFile, {}, TWay::kReplaceUnnamed},
      {"a file of one name, where files cannot be unnamed (Windows)", TKind::kFile,
       [](TFacts& f) { f.unnamedFiles = false; }, TWay::kReplaceNamed},
      {"nothing, in an append-only folder: linked, never renamed", TKind::kNothing,
       [](TFacts& f) { f.folderKeepsEntries = true; }, TWay::kReplaceUnnamed},
      {"the user's own file in a shared folder", TKind::kFile, [](TFacts& f) { f.exposed = true; },
       TWay::kReplaceUnnamed},
      // In place.
      {"a file of several names", TKind::kFile, [](TFacts& f) { f.links = 2; }, TWay::kInPlace},
      {"a file in a folder the user may not write", TKind::kFile,
       [](TFacts& f) { f.folderWritable = false; }, TWay::kInPlace},
      {"a file in an append-only or immutable folder", TKind::kFile,
       [](TFacts& f) { f.folderKeepsEntries = true; }, TWay::kInPlace},
      {"another user's file that a new file could not be given, or whose attributes or access "
       "list cannot be read whole",
       TKind::kFile, [](TFacts& f) { f.carriable = false; }, TWay::kInPlace},
      {"a file the user may write but not read", TKind::kFile,
       [](TFacts& f) { f.readable = false; }, TWay::kInPlace},
      {"a file reached only through a link of /proc", TKind::kFile,
       [](TFacts& f) { f.throughSystem = true; }, TWay::kInPlace},
      {"a named pipe", TKind::kPipe, {}, TWay::kInPlace, false},
      {"a character device", TKind::kCharDevice, {}, TWay::kInPlace, false},
      // Refused.
      {"a folder", TKind::kFolder},
      {"a socket", TKind::kSocket},
      {"a block device", TKind::kBlockDevice},
      {"a file without a write permission bit, or read-only on Windows", TKind::kFile,
       [](TFacts& f) { f.writeBits = false; }},
      {"a file the user may not write", TKind::kFile, [](TFacts& f) { f.writable = false; }},
      {"another user's file planted in a shared folder", TKind::kFile,
       [](TFacts& f) { f.exposed = f.planted = true; }},
      {"another user's pipe planted in a shared folder", TKind::kPipe,
       [](TFacts& f) { f.exposed = f.planted = true; }},
      {"a file of several names in a shared folder", TKind::kFile,
       [](TFacts& f) {
         // Both facts are needed: exposed alone still gives a replacement, and two links alone
         // give kInPlace. planted stays false, so the check on links is what refuses here.
         f.exposed = true;
         f.links = 2;
       }},
      {"nothing, in a folder the user may not write", TKind::kNothing,
       [](TFacts& f) { f.folderWritable = false; }},
      {"nothing, in an append-only folder where files cannot be unnamed: a temporary name there "
       "could be neither moved nor removed",
       TKind::kNothing,
       [](TFacts& f) {
         // Either fact alone still lets the list be made: the first gives kReplaceUnnamed, the
         // second kReplaceNamed. Only together do they refuse.
         f.folderKeepsEntries = true;
         f.unnamedFiles = false;
       }},
      // What the name may have become by the commit.
      {"a link put at the name meanwhile", TKind::kLink},
      {"the name made a folder meanwhile", TKind::kFolder},
      {"the earlier list given a second name meanwhile: a new file can no longer take its place",
       TKind::kFile, [](TFacts& f) { f.links = 2; }, TWay::kInPlace},
      {"the earlier list gone meanwhile: the new one takes the name as a new list",
       TKind::kNothing,
       {},
       TWay::kReplaceUnnamed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Fresh for each row, so that no change made by one row reaches the next.
    TListFacts facts;
    facts.kind = row.kind;
    if (row.more) {
      row.more(facts);
    }
    const TListWay way = DecideListWay(facts);
    EXPECT_EQ(way.way, row.way);
    EXPECT_FALSE(way.why.empty());
    // The code must agree with the way: kAccessDenied for a refusal, kOk for the rest.
    EXPECT_EQ(way.refusal, way.way == TWay::kRefused ? kAccessDenied : kOk);
    // Only the in-place way makes use of sync: a pipe expects false, while a file with two links
    // keeps the row's default of true.
    if (way.way == TWay::kInPlace) {
      EXPECT_EQ(way.sync, row.sync);
    }
  }
}

}  // namespace
}  // namespace tamrisk::platform
