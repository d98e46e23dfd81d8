// Loads the built libtavok.so with dlopen, as a host does, and drives the
// exported functions.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/BuildDir.h"
#include "tavok/tavok.h"

namespace {

using CallFn = decltype(&::call);
using FreeFn = decltype(&::freeBuffer);
using Callback = HostCallback;
using SetCallbackFn = decltype(&::setCallback);

// Checks the library's binary interface: which symbols it exports, that the three forms of each
// function behave alike, and that odd input still yields a result text. The fixture loads the
// library once and shares the handle and function pointers among the tests. Calls go through run,
// which copies the text and then hands the buffer back to the release function of the same form.
// The symbol table is read from the file itself, because dlsym can confirm a name but cannot list
// extra ones.
const char* const kExports[] = {"call",        "call_stdcall",        "call_fastcall",
                                "freeBuffer",  "freeBuffer_stdcall",  "freeBuffer_fastcall",
                                "setCallback", "setCallback_stdcall", "setCallback_fastcall"};

// The date and time have the shape of __DATE__ and __TIME__. __DATE__ pads a one-digit day with a
// space, as in "Jan  2 2026", so the first day character may be a blank.
const std::regex kBuildText(
    R"(^2065,[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4},[0-9]{2}:[0-9]{2}:[0-9]{2}$)");

std::string libraryPath() { return testsupport::buildDir() + "/libtavok.so"; }

// Names the ELF file's dynamic symbol table defines (not the ones it only
// refers to).
std::set<std::string> definedDynamicSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  // A missing or very short file gives an empty set, which then fails the comparison with the nine
  // names.
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    // For a symbol table section, sh_link is the index of the string table that its st_name
    // offsets point into.
    const char* strings = file.data() + sections[sections[i].sh_link].sh_offset;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(file.data() + sections[i].sh_offset);
    size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    // Entry 0 of an ELF symbol table is a reserved null entry.
    for (size_t s = 1; s < count; ++s) {
      if (symbols[s].st_shndx != SHN_UNDEF) names.insert(strings + symbols[s].st_name);
    }
  }
  return names;
}

class Exports : public ::testing::Test {
 protected:
  // RTLD_NOW resolves the library's function references at load time, so an unresolved one fails
  // here and not in the middle of a test.
  static void SetUpTestSuite() {
    handle_ = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    // The order is plain, stdcall, fastcall, the same as in frees_, because run uses one index for
    // both.
    calls_ = {fn<CallFn>("call"), fn<CallFn>("call_stdcall"), fn<CallFn>("call_fastcall")};
    frees_ = {fn<FreeFn>("freeBuffer"), fn<FreeFn>("freeBuffer_stdcall"),
              fn<FreeFn>("freeBuffer_fastcall")};
  }
  template <typename F>
  static F fn(const char* name) {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }
  // One call, its result released exactly once.
  static std::string run(int cmdcode, const char* params, int form = 0) {
    char* result = calls_[form](cmdcode, params);
    EXPECT_NE(result, nullptr);
    // The text is copied before the buffer is released, and a null result becomes an empty string,
    // since a std::string cannot be built from null.
    std::string text = result != nullptr ? result : "";
    frees_[form](result);
    return text;
  }
  static void* handle_;
  static std::vector<CallFn> calls_;
  static std::vector<FreeFn> frees_;
};
void* Exports::handle_ = nullptr;
std::vector<CallFn> Exports::calls_;
std::vector<FreeFn> Exports::frees_;

TEST_F(Exports, TheNineNamesAndNothingElse) {
  std::set<std::string> expected;
  for (const char* name : kExports) {
    EXPECT_NE(dlsym(handle_, name), nullptr) << name;
    expected.insert(name);
  }
  // Equality of the sets also catches a tenth symbol that leaks out, which the lookups above would
  // miss.
  EXPECT_EQ(definedDynamicSymbols(libraryPath()), expected);
}

TEST_F(Exports, BuildTextFromEveryCallFormWhateverTheParameters) {
  for (int form = 0; form < 3; ++form) {
    // The cast gives the list one element type; a bare nullptr would stop it from being deduced as
    // const char*.
    for (const char* params : {"", "x|y|z", static_cast<const char*>(nullptr)}) {
      std::string text = run(99, params, form);
      EXPECT_TRUE(std::regex_match(text, kBuildText)) << text;
    }
  }
}

TEST_F(Exports, ReplyTimeoutRows) {
  // A leading number above zero is accepted: "12abc|x" counts as 12, and a leading space is
  // skipped. Zero, negative values and text without a number are refused.
  const std::pair<const char*, const char*> rows[] = {
      {"0", "FAILED-NONE-Bad parameter"}, {"abc", "FAILED-NONE-Bad parameter"},
      {"", "FAILED-NONE-Bad parameter"},  {"-5", "FAILED-NONE-Bad parameter"},
      {"1500", "OK-NONE-Success"},        {" 1500", "OK-NONE-Success"},
      {"99999999999", "OK-NONE-Success"}, {"12abc|x", "OK-NONE-Success"},
  };
  for (const auto& [params, result] : rows) EXPECT_EQ(run(91, params), result) << params;
}

TEST_F(Exports, UnknownCmdcodes) {
  // Values below, between and above the known codes, each with ten fields, so that the refusal
  // cannot come from missing parameters.
  for (int cmdcode : {20, -1, 100, 2, 98}) {
    for (int form = 0; form < 3; ++form) {
      EXPECT_EQ(run(cmdcode, "a|b|c|d|e|f|g|h|i|j", form), "FAILED-NONE-Unknown cmdcode")
          << cmdcode;
    }
  }
}

TEST_F(Exports, FreeBufferOfNullIsHarmless) {
  for (FreeFn release : frees_) release(nullptr);
}

TEST_F(Exports, SetCallbackFormsAcceptFunctionsAndNull) {
  // A lambda without captures converts to a plain function pointer, which is what the C interface
  // takes.
  Callback quiet = [](int, const char*) { return 0; };
  for (const char* name : {"setCallback", "setCallback_stdcall", "setCallback_fastcall"}) {
    auto set = fn<SetCallbackFn>(name);
    set(quiet);
    set(nullptr);
  }
  // With the callback reset to null, an ordinary call must still work.
  EXPECT_EQ(run(91, "1500"), "OK-NONE-Success");
}

TEST_F(Exports, BadInputAlwaysGetsAResultText) {
  std::string manyFields;
  // Ten thousand fields, 50,000 characters; command 91 needs just the first.
  for (int i = 0; i < 10000; ++i) manyFields += "1500|";
  EXPECT_EQ(run(91, manyFields.c_str()), "OK-NONE-Success");
  EXPECT_EQ(run(50, manyFields.c_str()), "FAILED-NONE-Unknown cmdcode");

  const std::string digits(5 * 1024 * 1024, '7');
  EXPECT_EQ(run(91, digits.c_str()), "OK-NONE-Success");  // clamps to the int range
  const std::string letters(5 * 1024 * 1024, 'a');
  EXPECT_EQ(run(91, letters.c_str()), "FAILED-NONE-Bad parameter");
  EXPECT_TRUE(std::regex_match(run(99, letters.c_str()), kBuildText));
  EXPECT_EQ(run(91, nullptr), "FAILED-NONE-Bad parameter");
}

TEST_F(Exports, CallsFromSeveralHostThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Failures are counted atomically in the threads and checked once after the join.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 300; ++i) {
        // Odd and even threads expect different texts, so a result that crossed from one thread to
        // another would be counted as wrong.
        std::string result = run(91, t % 2 ? "1500" : "0");
        if (result != (t % 2 ? "OK-NONE-Success" : "FAILED-NONE-Bad parameter")) ++wrong;
        if (!std::regex_match(run(99, ""), kBuildText)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
