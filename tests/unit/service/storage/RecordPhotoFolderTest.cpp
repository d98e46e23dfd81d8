// The photo look-up through the held img folder sees the folder as it is
// at each record: a photo added later, the folder replaced, removed or made
// again, another current folder. Each case looks once while the held
// folders are trusted (their ctime older than a second), changes the site,
// and looks again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "service/storage/RecordPhoto.h"
#include "support/TempFolder.h"
#include "support/TinyBitmap.h"

using namespace tavok;
namespace fs = std::filesystem;

namespace {

constexpr char kCard[] = "A1";

void writePhoto(const std::string& folder, const std::string& bytes) {
  fs::create_directories(folder);
  TempFolder::write(folder + "/" + kCard + ".jpg", bytes);
}

struct Case {
  const char* name;
  std::function<void(const TempFolder&)> before;
  std::function<void(const TempFolder&)> change;
  std::string first;
  std::string then;
};

TEST(RecordPhotoFolder, EachLookSeesTheImageFolderAsItIsThen) {
  const std::string oldFolder = platform::currentFolder();
  TempFolder other;
  writePhoto(other.file("img"), "other site");
  const std::vector<Case> cases = {
      {"a photo added later", [](const TempFolder& s) { fs::create_directory(s.file("img")); },
       [](const TempFolder& s) { writePhoto(s.file("img"), "new"); }, "", "new"},
      {"the folder replaced by another",
       [](const TempFolder& s) { writePhoto(s.file("img"), "old"); },
       [](const TempFolder& s) {
         writePhoto(s.file("img2"), "new");
         fs::rename(s.file("img"), s.file("img.old"));
         fs::rename(s.file("img2"), s.file("img"));
       },
       "old", "new"},
      {"the folder removed", [](const TempFolder& s) { writePhoto(s.file("img"), "old"); },
       [](const TempFolder& s) { fs::remove_all(s.file("img")); }, "old", ""},
      {"the folder made after it was missing", [](const TempFolder&) {},
       [](const TempFolder& s) { writePhoto(s.file("img"), "new"); }, "", "new"},
      {"another current folder", [](const TempFolder& s) { writePhoto(s.file("img"), "old"); },
       [&](const TempFolder&) { platform::setCurrentFolder(other.path()); }, "old", "other site"},
  };
  std::vector<std::unique_ptr<TempFolder>> sites;
  for (const Case& c : cases) {
    sites.push_back(std::make_unique<TempFolder>());
    c.before(*sites.back());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // every ctime trusted
  const PhotoSettings settings;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    RecordPhotoFolder folder;
    ASSERT_TRUE(platform::setCurrentFolder(sites[i]->path()));
    folder.refresh();
    EXPECT_EQ(recordPhoto(kCard, settings, folder), cases[i].first);
    folder.refresh();
    EXPECT_EQ(recordPhoto(kCard, settings, folder), cases[i].first) << "looked at again";
    cases[i].change(*sites[i]);
    folder.refresh();
    EXPECT_EQ(recordPhoto(kCard, settings, folder), cases[i].then);
  }
  platform::setCurrentFolder(oldFolder);
}

// Within a batch (no refresh between looks) a name found missing is not
// looked up again while the folder is unchanged; a photo, or a bitmap to be
// made into one, that appears after such a look is found by the next.
TEST(RecordPhotoFolder, APhotoMadeWithinABatchIsFoundByTheNextLook) {
  const std::string oldFolder = platform::currentFolder();
  TempFolder site;
  fs::create_directory(site.file("img"));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the ctime trusted
  ASSERT_TRUE(platform::setCurrentFolder(site.path()));
  const PhotoSettings settings;
  RecordPhotoFolder folder;
  folder.refresh();
  EXPECT_EQ(recordPhoto(kCard, settings, folder), "");
  EXPECT_EQ(recordPhoto("B2", settings, folder), "");
  EXPECT_EQ(recordPhoto(kCard, settings, folder), "") << "looked at again";
  writePhoto(site.file("img"), "new");
  EXPECT_EQ(recordPhoto(kCard, settings, folder), "new");
  TempFolder::write(site.file("img/B2.bmp"), tinyBmp());
  EXPECT_FALSE(recordPhoto("B2", settings, folder).empty()) << "the JPEG made from the bitmap";
  platform::setCurrentFolder(oldFolder);
}

}  // namespace
