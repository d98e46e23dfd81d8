// An INI file kept in memory against the profile functions on the file
// itself: from the same start, the same writes give the same bytes and the
// same reads, whatever the file's line ends, blank lines, comments,
// duplicate sections and keys or a last line without its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Profile.h"
#include "platform/ProfileDocument.h"
#include "support/TempFolder.h"

namespace {

using platform::ProfileDocument;

struct Write {
  const char* section;
  const char* key;
  const char* value;
};

// Writes that replace, add to a section, add a section, fold case, and
// are refused.
const Write kWrites[] = {
    {"pos", "0000000123", "2"},    {"pos", "0000000456", "1"}, {"POS", "0000000123", "1"},
    {"remain", "0000000123", "5"}, {"other", "k", "v"},        {"pos", "Key", "3"},
    {"pos", "key", "-1"},          {"pos", "bad\nkey", "1"},   {"pos", "x", "a\r\nb"},
    {"tail", "0000000789", "2"},   {"pos", "0000000999", "0"},
};

const char* const kStarts[] = {
    "",
    "[pos]\r\n0000000123=3\r\n",
    "[pos]\n0000000123 = 1 \n\n\n[other]\nk=old\n",
    "; comment\r\n[pos]\r\n; inside\r\nkey=7\r\n\r\n[pos]\r\n0000000456=9\r\n",
    "[other]\r\nk=1",                   // last line without its end
    "[pos]",                            // one line without its end
    "junk before\n[ pos ]\n\"q\"=1\n",  // blanks around the name
    "[pos]\r\nKEY='4'\r\n[remain]\r\n",
};

TEST(ProfileDocument, EditsAsTheProfileFunctionsEditTheFile) {
  TempFolder folder;
  const std::string path = folder.file("t.ini");
  for (const char* start : kStarts) {
    SCOPED_TRACE(testing::PrintToString(std::string(start)));
    std::filesystem::remove(path);
    TempFolder::write(path, start);
    ProfileDocument document;
    document.load(path);
    for (const Write& w : kWrites) {
      SCOPED_TRACE(std::string(w.section) + "/" + w.key);
      EXPECT_EQ(document.write(w.section, w.key, w.value),
                platform::profileWriteString(w.section, w.key, w.value, path));
      EXPECT_EQ(document.content(), TempFolder::read(path));
      for (const Write& r : kWrites)
        EXPECT_EQ(document.readInt(r.section, r.key, -7),
                  platform::profileReadInt(r.section, r.key, -7, path))
            << r.section << "/" << r.key;
    }
  }
}

TEST(ProfileDocument, AMissingFileIsCreatedByTheFirstWriteAndAClearedOneDeleted) {
  TempFolder folder;
  const std::string path = folder.file("new.ini");
  const std::string reference = folder.file("reference.ini");
  ProfileDocument document;
  document.load(path);
  EXPECT_FALSE(document.exists());
  EXPECT_EQ(document.readInt("pos", "k", 65535), 65535);
  EXPECT_TRUE(document.save(path));
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing written, nothing made";

  document.write("pos", "0000000001", "2");
  platform::profileWriteString("pos", "0000000001", "2", reference);
  ASSERT_TRUE(document.save(path));
  EXPECT_EQ(TempFolder::read(path), TempFolder::read(reference));

  document.clear();
  EXPECT_EQ(document.readInt("pos", "0000000001", 0), 0);
  ASSERT_TRUE(document.save(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  document.write("remain", "0000000001", "4");
  ASSERT_TRUE(document.save(path));
  EXPECT_EQ(TempFolder::read(path), "[remain]\r\n0000000001=4\r\n");
}

}  // namespace
