// List files into a key set and a user table of the test's own: every line
// form, long lines, CRLF against LF, key conversion and the set's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "service/lists/KeyConversion.h"
#include "service/lists/KeySet.h"
#include "service/lists/ListFile.h"
#include "service/lists/UserTable.h"
#include "support/TempFolder.h"
#include "utility/config/Config.h"

using namespace tavok;

namespace {

// Writes small list files to a temporary folder, loads them through loadListFile and compares the
// return code, the finished set and the user table with what the lines should give. load uses a
// new KeySetBuilder for each call, so sets never mix, while the UserTable belongs to the test and
// can carry entries from one load to the next. A key conversion applies before the key reaches set
// and table, so lookups need the converted key. keysOf copies in set order, so expected keys must
// be listed in byte order.
std::vector<std::string> keysOf(const KeySet& set) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < set.size(); ++i) out.emplace_back(set.at(i));
  return out;
}

// Fields past the stored ones read as empty, so count may go beyond them; a trailing empty text in
// an expected list shows that nothing follows.
std::vector<std::string> fieldsOf(const UserTable& table, const std::string& key, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(table.field(key, i));
  return out;
}

struct Loaded {
  int result = 0;
  // Set after a failed load too: the set is then empty, not null.
  std::shared_ptr<const KeySet> keys;
};

// Without a conversion the keys are filed as they stand in the file.
Loaded load(const std::string& path, UserTable& table, const KeyConversion* conversion = nullptr) {
  KeySetBuilder builder;
  Loaded loaded;
  loaded.result = loadListFile(builder, path, conversion, table);
  loaded.keys = builder.finish();
  return loaded;
}

TEST(ListFile, EachLineFormFilesItsKeyAndFields) {
  // The longest field line comes to 1988 characters (5 + 1500 + 1 + 480 + 2) and must arrive
  // uncut, as must a key of 2000.
  const std::string longField(1500, 'A'), tail(480, 'B'), longKey(2000, 'k');
  struct Case {
    std::string line;
    std::vector<std::string> keys;    // what the set holds
    // False for a line without an equals sign: its key joins the set, but the table gets no entry.
    bool hasEntry;                    // the table has an entry for keys[0]
    std::vector<std::string> fields;  // its first fields
  };
  // A semicolon ends the line's content, the first equals sign ends the key, and # and | both
  // separate fields. So "9=a|b;c#d" shrinks to "9=a|b" and gives key 9 with a and b. Blanks and
  // control characters around a bare key are dropped, but a blank before the equals sign stays in
  // the key, and "=Ann" files the empty key.
  const Case cases[] = {
      {"123=Ann#77", {"123"}, true, {"Ann", "77", ""}},
      {"  456 ; visitor", {"456"}, false, {}},
      {"; a comment", {}, false, {}},
      {"", {}, false, {}},
      {" \t\r", {}, false, {}},
      {"123=Ann##7", {"123"}, true, {"Ann", "", "7"}},
      {"123=", {"123"}, true, {"", ""}},
      {"=Ann", {""}, true, {"Ann", ""}},
      {"123 =Ann", {"123 "}, true, {"Ann"}},
      {"9=a|b#c", {"9"}, true, {"a", "b", "c", ""}},
      {"9=a|b;c#d", {"9"}, true, {"a", "b", ""}},
      {"\a\b 77 \v\f", {"77"}, false, {}},
      {"a=b=c", {"a"}, true, {"b=c", ""}},
      {"long=" + longField + "#" + tail + "|x", {"long"}, true, {longField, tail, "x", ""}},
      {longKey, {longKey}, false, {}},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    // LF, CRLF, and the line last in the file without a line break.
    for (const std::string& text :
         {c.line + "\nlast\n", c.line + "\r\nlast\r\n", "last\n" + c.line}) {
      TempFolder::write(folder.file("list.txt"), text);
      // A new table for each variant, so that no entry of the previous variant can satisfy the
      // checks.
      UserTable table;
      Loaded loaded = load(folder.file("list.txt"), table);
      ASSERT_EQ(loaded.result, 0);
      std::vector<std::string> expected = c.keys;
      // The neighbouring line must come through whole, whatever the line under test holds.
      expected.push_back("last");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(keysOf(*loaded.keys), expected);
      // A comment or blank line has no keys[0] to look up.
      if (c.keys.empty()) continue;
      EXPECT_EQ(table.contains(c.keys[0]), c.hasEntry);
      EXPECT_EQ(fieldsOf(table, c.keys[0], int(c.fields.size())), c.fields);
    }
  }
}

TEST(ListFile, CrlfAndLfFilesGiveTheSameListAndTable) {
  // Seven lines give four keys: the blank and the comment line add none, and 1001 comes twice. Its
  // second line has no fields and must not clear those of the first.
  const std::vector<std::string> lines = {
      "1001=张三#U1|男|汉|1001|北京|19800101|2020-01-01 00:00:00|2030-01-01 00:00:00",
      "1002 ; 访客",
      "",
      "; 说明",
      "1003=李四##",
      "1001",
      std::string(3000, '7') + "=x#y"};
  TempFolder folder;
  std::string lf, crlf;
  for (const std::string& line : lines) {
    lf += line + "\n";
    crlf += line + "\r\n";
  }
  TempFolder::write(folder.file("lf.txt"), lf);
  TempFolder::write(folder.file("crlf.txt"), crlf);
  UserTable lfTable, crlfTable;
  Loaded a = load(folder.file("lf.txt"), lfTable);
  Loaded b = load(folder.file("crlf.txt"), crlfTable);
  EXPECT_EQ(keysOf(*a.keys), keysOf(*b.keys));
  EXPECT_EQ(a.keys->size(), 4u);
  for (std::size_t i = 0; i < a.keys->size(); ++i) {
    const std::string key(a.keys->at(i));
    EXPECT_EQ(fieldsOf(lfTable, key, UserTable::kFieldCount),
              fieldsOf(crlfTable, key, UserTable::kFieldCount))
        << key.substr(0, 10);
  }
  // validity gives fields 7 and 8, counted from 0.
  EXPECT_EQ(lfTable.validity("1001"),
            std::make_pair(std::string("2020-01-01 00:00:00"), std::string("2030-01-01 00:00:00")));
  EXPECT_EQ(lfTable.field(std::string(3000, '7'), 1), "y");
}

TEST(ListFile, AMissingFileAddsNothing) {
  TempFolder folder;
  UserTable table;
  Loaded loaded = load(folder.file("none.txt"), table);
  EXPECT_EQ(loaded.result, -1);
  EXPECT_TRUE(loaded.keys->empty());
}

TEST(ListFile, ALineWithoutFieldsKeepsTheFieldsOfAnEarlierLoad) {
  TempFolder folder;
  UserTable table;
  TempFolder::write(folder.file("a.txt"), "5=Eve#9\n");
  TempFolder::write(folder.file("b.txt"), "5\n");
  load(folder.file("a.txt"), table);
  Loaded second = load(folder.file("b.txt"), table);
  // The bare 5 still joins the second set; only the table entry is left alone.
  EXPECT_EQ(keysOf(*second.keys), std::vector<std::string>{"5"});
  EXPECT_EQ(fieldsOf(table, "5", 2), (std::vector<std::string>{"Eve", "9"}));
}

TEST(ListFile, KeysOfAConfiguredLengthAreConverted) {
  TempFolder folder;
  // The module folder is shared by the whole process and readKeyConversion finds config.ini
  // through it, so it is put back right after the three reads, before a check can fail.
  const std::string oldModule = moduleDir();
  setModuleDir(folder.path());
  // Of the four parts only 3:2 is a usable pair: x and 4-1 have no colon, and :5 has no length.
  // Bad parts are skipped without spoiling the good one.
  TempFolder::write(folder.file("config.ini"),
                    "[common]\nconvert-whiltefile=3:2;x;4-1;:5\nconvert-blackfile=\n"
                    "convert-netblackfile=8:1\n");
  const KeyConversion white = readKeyConversion("common", "convert-whiltefile");
  const KeyConversion black = readKeyConversion("common", "convert-blackfile");
  const KeyConversion net = readKeyConversion("common", "convert-netblackfile");
  setModuleDir(oldModule);
  EXPECT_EQ(white, (KeyConversion{{3, 2}}));
  EXPECT_TRUE(black.empty());

  TempFolder::write(folder.file("list.txt"), "123=Ann\n1234\n12\n");
  UserTable table;
  Loaded converted = load(folder.file("list.txt"), table, &white);
  // Only 123 has the configured length 3; 12 and 1234 pass unchanged.
  EXPECT_EQ(keysOf(*converted.keys), (std::vector<std::string>{"0000000123", "12", "1234"}));
  EXPECT_EQ(table.field("0000000123", 0), "Ann");
  EXPECT_FALSE(table.contains("123"));
  UserTable plain;
  EXPECT_EQ(keysOf(*load(folder.file("list.txt"), plain, &black).keys),
            (std::vector<std::string>{"12", "123", "1234"}));

  std::string storage;
  // The key has eight digits, so 8:1 applies: 0x04030201 is 67305985, padded with zeros to ten
  // digits.
  EXPECT_EQ(convertKey("16909060", &net, storage), "0067305985");  // 0x01020304 byte-reversed
}

TEST(KeySet, HoldsEachKeyOnceInUnsignedByteOrder) {
  KeySetBuilder builder;
  for (const char* key : {"b", "\xB0\xA1", "a", "", "b", "A", "a"}) builder.insert(key);
  // Counts insert calls, duplicates included: seven calls, five different keys.
  EXPECT_EQ(builder.inserted(), 7u);
  std::shared_ptr<const KeySet> set = builder.finish();
  // 0xB0 sorts after b (0x62) only when bytes compare as unsigned; as a signed char it would be
  // negative and come before A.
  EXPECT_EQ(keysOf(*set), (std::vector<std::string>{"", "A", "a", "b", "\xB0\xA1"}));
  // Each key ends with a line feed, so the empty key shows as a lone one at the start.
  EXPECT_EQ(set->lines(), std::string("\nA\na\nb\n\xB0\xA1\n"));
  EXPECT_TRUE(set->contains(""));
  EXPECT_TRUE(set->contains("\xB0\xA1"));
  EXPECT_FALSE(set->contains("c"));
  // The first byte of a stored key is no match; contains compares whole keys.
  EXPECT_FALSE(set->contains("\xB0"));
  // finish leaves the builder empty.
  EXPECT_EQ(builder.inserted(), 0u);
}

}  // namespace
