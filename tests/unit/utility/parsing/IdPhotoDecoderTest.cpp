#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "doubles/WltRS/KnownBitmap.h"
#include "platform/Paths.h"
#include "support/BuildDir.h"
#include "support/IdFrameBuilder.h"
#include "support/TempFolder.h"
#include "utility/config/Config.h"
#include "utility/log/RunLog.h"
#include "utility/parsing/IdPhotoDecoder.h"

using namespace tavok;

namespace fs = std::filesystem;

namespace {

std::string doubleLibrary() { return testsupport::doubleLibraryPath("WltRS"); }

// The controls of the decoder double, reached through the same handle the
// decoder uses.
struct DoubleControls {
  void (*reset)() = nullptr;
  int (*calls)() = nullptr;
  void (*setResult)(int) = nullptr;
  void (*hold)(int) = nullptr;
  int (*waitEntered)(int) = nullptr;
  bool load() {
    // Opening a library that is already loaded gives the same instance, so the counters read here
    // are those of the decoder's own calls. The handle stays open because the pointers below lead
    // into the library.
    void* h = dlopen(doubleLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return false;
    reset = reinterpret_cast<void (*)()>(dlsym(h, "wltDoubleReset"));
    calls = reinterpret_cast<int (*)()>(dlsym(h, "wltDoubleCalls"));
    setResult = reinterpret_cast<void (*)(int)>(dlsym(h, "wltDoubleSetResult"));
    hold = reinterpret_cast<void (*)(int)>(dlsym(h, "wltDoubleHold"));
    waitEntered = reinterpret_cast<int (*)(int)>(dlsym(h, "wltDoubleWaitEntered"));
    return reset && calls && setResult && hold && waitEntered;
  }
};

std::string bitmapText() {
  std::vector<uint8_t> b = knownBitmap();
  return std::string(b.begin(), b.end());
}

class IdPhotoDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(controls_.load()) << dlerror();
    controls_.reset();
    cwd_ = fs::current_path().string();
    fs::create_directory(data_);
    ASSERT_TRUE(platform::setCurrentFolder(data_.string()));
    use(1);
    openLogFile(root_.file("log.txt"));
  }
  void TearDown() override {
    closeLogFile();
    stopDecoderProgram();
    platform::setCurrentFolder(cwd_);
  }
  // A decoder with the given mode that loads the double.
  void use(int parseImage) {
    PhotoDecoderSettings s;
    s.parseImage = parseImage;
    s.libraryPath = doubleLibrary();
    decoder_ = std::make_unique<IdPhotoDecoder>(s);
  }
  std::string file(const std::string& name) const { return (data_ / name).string(); }
  bool exists(const std::string& name) const { return fs::exists(data_ / name); }
  std::string log() const { return TempFolder::read(root_.file("log.txt")); }

  // A decoder program written as a script into the data folder.
  void writeProgram(const std::string& body) {
    std::string path = file("deWlt");
    // Each script first notes its own process id, then adds one line to started.txt. Two starts
    // would therefore leave two lines, which the tests can see.
    TempFolder::write(path, "#!/bin/sh\necho $$ > dewlt.pid\necho started >> started.txt\n" + body);
    chmod(path.c_str(), 0755);
  }
  void stopDecoderProgram() {
    std::string pidText = TempFolder::read(file("dewlt.pid"));
    int pid = std::atoi(pidText.c_str());
    // kill with 0 would signal the test's own process group, and one test puts its own process id
    // into the pid file, so both are excluded. Nothing is signalled unless the test wrote a
    // program.
    if (pid > 1 && pid != getpid() && fs::exists(file("deWlt"))) kill(pid, SIGTERM);
  }

  TempFolder root_;
  fs::path data_ = fs::path(root_.path()) / "data";
  std::string cwd_;
  DoubleControls controls_;
  std::unique_ptr<IdPhotoDecoder> decoder_;
  std::vector<uint8_t> photo_ = idPhoto();
};

// Without a configured file the decoder is libWltRS.so in the module
// folder, also when the folder's name is not ASCII.
TEST_F(IdPhotoDecoderTest, TheDefaultDecoderIsTheModuleFolders) {
  const fs::path folder = fs::path(root_.path()) / reinterpret_cast<const char*>(u8"门禁");
  fs::create_directory(folder);
  fs::copy_file(doubleLibrary(), folder / "libWltRS.so");
  const std::string oldModule = moduleDir();
  setModuleDir(platform::pathTextFromSystem(folder.string()));
  PhotoDecoderSettings s;
  s.parseImage = 1;
  const IdPhotoDecoder decoder(s);
  EXPECT_NE(decoder.getWltDecoder(), nullptr);
  setModuleDir(oldModule);
}

TEST_F(IdPhotoDecoderTest, RawModeKeepsTheFirstWlt) {
  use(0);
  EXPECT_EQ(decoder_->parse2ndBmp("A123", photo_.data(), "", false), 0);
  std::vector<uint8_t> other = photo_;
  other[100] ^= 0xFF;
  EXPECT_EQ(decoder_->parse2ndBmp("A123", other.data(), "", false), 0);
  EXPECT_EQ(TempFolder::read(file("img/A123.wlt")), std::string(photo_.begin(), photo_.end()));
  EXPECT_FALSE(exists("img/A123.bmp"));
  EXPECT_EQ(controls_.calls(), 0);
}

TEST_F(IdPhotoDecoderTest, LibraryDecodingMakesEveryCopy) {
  std::string dest = root_.file("dest.bmp");
  EXPECT_EQ(decoder_->parse2ndBmp("A123", photo_.data(), dest, false), 0);
  EXPECT_EQ(controls_.calls(), 1);
  EXPECT_EQ(TempFolder::read(file("img/A123.bmp")), bitmapText());
  EXPECT_EQ(TempFolder::read(file("bmp/A123.bmp")), bitmapText());
  EXPECT_EQ(TempFolder::read(dest), bitmapText());
  EXPECT_FALSE(exists("A123__.bmp"));
  EXPECT_TRUE(exists("A123__.wlt"));
  EXPECT_NE(log().find("do parse(local) return 1"), std::string::npos);

  // An existing bitmap is never decoded again.
  EXPECT_EQ(decoder_->parse2ndBmp("A123", photo_.data(), "", false), 0);
  EXPECT_EQ(controls_.calls(), 1);
}

TEST_F(IdPhotoDecoderTest, NoDecoderModeRemovesTheLeftover) {
  use(2);
  TempFolder::write(file("A123__.wlt"), "old");
  EXPECT_EQ(decoder_->getWltDecoder(), nullptr);
  EXPECT_EQ(decoder_->parse2ndBmp("A123", photo_.data(), "", false), 0);
  EXPECT_FALSE(exists("A123__.wlt"));
  EXPECT_FALSE(exists("img/A123.bmp"));
  EXPECT_EQ(controls_.calls(), 0);
}

// Each decoder looks up the library its own settings name: one made after
// another has found the double does not get that entry point.
TEST_F(IdPhotoDecoderTest, EachDecoderLooksUpItsOwnLibrary) {
  ASSERT_NE(decoder_->getWltDecoder(), nullptr);
  PhotoDecoderSettings missing;
  missing.libraryPath = root_.file("absent.so");
  const IdPhotoDecoder other(missing);
  EXPECT_EQ(other.getWltDecoder(), nullptr);
  EXPECT_NE(decoder_->getWltDecoder(), nullptr);
}

TEST_F(IdPhotoDecoderTest, ExistingCopiesAndIdsWithoutDecoding) {
  fs::create_directory(data_ / "bmp");
  TempFolder::write(file("bmp/B9.bmp"), "bitmap");
  std::string dest = root_.file("dest.bmp");
  EXPECT_EQ(decoder_->parse2ndBmp("B9", photo_.data(), dest, false), 0);
  EXPECT_EQ(TempFolder::read(file("img/B9.bmp")), "bitmap");
  EXPECT_EQ(TempFolder::read(dest), "bitmap");

  EXPECT_EQ(decoder_->parse2ndBmp("", photo_.data(), "", false), 0);
  EXPECT_NE(log().find("image exists, IGNORE parseImage, id=, param=, path="), std::string::npos);
  EXPECT_EQ(controls_.calls(), 0);
  EXPECT_EQ(copyIdPhoto("C1", ""), -1);
}

TEST_F(IdPhotoDecoderTest, UnsafeIdsWriteNothing) {
  for (int mode : {0, 1, 2}) {
    use(mode);
    for (const char* id : {"../x", "../../x/abcdefghijk", "a/b", "..", "x y"})
      EXPECT_EQ(decoder_->parse2ndBmp(id, photo_.data(), "", false), 0);
  }
  EXPECT_EQ(controls_.calls(), 0);
  std::vector<std::string> found;
  for (auto& entry : fs::recursive_directory_iterator(root_.path()))
    found.push_back(fs::relative(entry.path(), root_.path()).string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, std::vector<std::string>({"data", "log.txt"}));
}

TEST_F(IdPhotoDecoderTest, ImplausibleDataIsNotDecoded) {
  std::vector<uint8_t> noMagic = photo_;
  noMagic[2] = 'F';
  EXPECT_EQ(decoder_->parse2ndBmp_implement("n__.wlt", noMagic.data(), noMagic.size()), 0);
  std::vector<uint8_t> twelve = photo_;
  std::fill(twelve.begin() + 500, twelve.begin() + 512, 0x33);
  EXPECT_EQ(decoder_->parse2ndBmp_implement("t__.wlt", twelve.data(), twelve.size()), 0);
  EXPECT_FALSE(exists("t__.wlt"));
  EXPECT_EQ(controls_.calls(), 0);
  std::vector<uint8_t> eleven = photo_;
  std::fill(eleven.begin() + 500, eleven.begin() + 511, 0x33);
  EXPECT_EQ(decoder_->parse2ndBmp_implement("e__.wlt", eleven.data(), eleven.size()), 1);
  EXPECT_EQ(controls_.calls(), 1);

  uint8_t zeros[12] = {};
  EXPECT_TRUE(decoder_->isPlausibleWlt(zeros, 10));
  EXPECT_FALSE(decoder_->isPlausibleWlt(zeros, 11));  // the byte before the first counts as 0
  EXPECT_TRUE(decoder_->isPlausibleWlt(zeros, 0));
}

TEST_F(IdPhotoDecoderTest, BusyDecoderIsSkipped) {
  controls_.hold(1);
  std::thread first([&] { decoder_->parse2ndBmp("A1", photo_.data(), "", false); });
  ASSERT_EQ(controls_.waitEntered(5000), 1);
  EXPECT_EQ(decoder_->parse2ndBmp_implement("B2__.wlt", photo_.data(), photo_.size()), 0);
  EXPECT_EQ(controls_.calls(), 1);
  controls_.hold(0);
  first.join();
  EXPECT_TRUE(exists("img/A1.bmp"));
  EXPECT_FALSE(exists("B2__.wlt"));
}

TEST_F(IdPhotoDecoderTest, FailedLibraryDecodingKeepsTheWlt) {
  controls_.setResult(-7);
  EXPECT_EQ(decoder_->parse2ndBmp_implement("F__.wlt", photo_.data(), photo_.size()), -7);
  EXPECT_EQ(decoder_->parse2ndBmp("F", photo_.data(), "", false), 0);
  EXPECT_TRUE(exists("F__.wlt"));
  EXPECT_FALSE(exists("img/F.bmp"));
}

TEST_F(IdPhotoDecoderTest, ServiceModeWithAMuteProgram) {
  writeProgram("sleep 3\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(decoder_->parse2ndBmp_implement("M__.wlt", photo_.data(), photo_.size()), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_TRUE(exists("M__.wlt"));
  EXPECT_EQ(controls_.calls(), 0);
  EXPECT_NE(log().find("do parse(service) return -1"), std::string::npos);
}

// A program that answers after a while, writing the bitmap in two halves,
// once for each photo (the caller takes the bitmap away but keeps the photo).
const char* kSlowWriter =
    "i=0\n"
    "while [ $i -lt 60 ]; do\n"
    "  for f in *.wlt; do\n"
    "    [ -e \"$f\" ] || continue\n"
    "    [ -e \"$f.done\" ] && continue\n"
    "    b=\"${f%.wlt}.bmp\"\n"
    "    head -c 40 known.bmp > \"$b\"; sleep 0.2; cat known.bmp > \"$b\"; : > \"$f.done\"\n"
    "  done\n"
    "  sleep 0.05; i=$((i+1))\n"
    "done\n";

TEST_F(IdPhotoDecoderTest, ServiceModeWaitsForTheWholeBitmap) {
  TempFolder::write(file("known.bmp"), bitmapText());
  writeProgram(kSlowWriter);
  // The decoder's answer is awaited for a bounded time; on a loaded machine
  // it may come too late, and then nothing may be kept. What must never
  // happen is a copy of the half-written bitmap.
  int result = decoder_->parse2ndBmp("S1", photo_.data(), "", false);
  EXPECT_EQ(TempFolder::read(file("started.txt")), "started\n");
  EXPECT_FALSE(exists("S1__.bmp"));
  if (result == 0) {
    EXPECT_EQ(TempFolder::read(file("img/S1.bmp")), bitmapText());
    EXPECT_EQ(TempFolder::read(file("bmp/S1.bmp")), bitmapText());
  } else {
    EXPECT_EQ(result, -1);
    for (const char* copy : {"img/S1.bmp", "bmp/S1.bmp"}) {
      if (exists(copy)) {
        EXPECT_EQ(TempFolder::read(file(copy)), bitmapText()) << copy;
      }
    }
  }
}

TEST_F(IdPhotoDecoderTest, ServiceStartsOnlyWhenNotRunning) {
  writeProgram("sleep 2\n");
  // The test's own process id is certainly alive, so the service counts as running and no second
  // one may start.
  TempFolder::write(file("dewlt.pid"), std::to_string(getpid()));
  startWltService("deWlt", "dewlt.pid");
  // A program started by mistake gets 300 ms to leave its mark before the check.
  usleep(300 * 1000);
  EXPECT_FALSE(exists("started.txt"));

  TempFolder::write(file("dewlt.pid"), "999999999");
  startWltService("deWlt", "dewlt.pid");
  // Polls for up to 100 * 20 ms = 2 s. The script writes its pid file before started.txt, so once
  // the latter exists the process id read below is the new one.
  for (int i = 0; i < 100 && !exists("started.txt"); ++i) usleep(20 * 1000);
  EXPECT_EQ(TempFolder::read(file("started.txt")), "started\n");
  int pid = std::atoi(TempFolder::read(file("dewlt.pid")).c_str());
  // The result is 0 for a living process and -1 otherwise, so it must not be read as true or
  // false. The script sleeps for 2 s to be still alive here.
  EXPECT_EQ(isProcessAlive(pid), 0);
  EXPECT_EQ(getsid(pid), pid);  // detached into its own session
  EXPECT_EQ(isProcessAlive(0), -1);
  EXPECT_EQ(isProcessAlive(999999999), -1);
}

}  // namespace
