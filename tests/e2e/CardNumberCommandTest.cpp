// cmdcode 84 through the exported call of the loaded library: every mode,
// the field and mode errors, and the limits of each conversion.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/BuildDir.h"
#include "tavok/tavok.h"

namespace {

using CallFn = decltype(&::call);
using FreeFn = decltype(&::freeBuffer);

class CardNumberCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path = testsupport::buildDir() + "/libtavok.so";
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    call_ = reinterpret_cast<CallFn>(dlsym(handle_, "call"));
    free_ = reinterpret_cast<FreeFn>(dlsym(handle_, "freeBuffer"));
    ASSERT_NE(call_, nullptr);
    ASSERT_NE(free_, nullptr);
  }
  static void TearDownTestSuite() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }
  static std::string run(const char* params) {
    char* result = call_(84, params);
    EXPECT_NE(result, nullptr);
    std::string text = result != nullptr ? result : "";
    free_(result);
    return text;
  }
  static void* handle_;
  static CallFn call_;
  static FreeFn free_;
};
void* CardNumberCommand::handle_ = nullptr;
CallFn CardNumberCommand::call_ = nullptr;
FreeFn CardNumberCommand::free_ = nullptr;

struct Row {
  const char* params;
  const char* result;
};

TEST_F(CardNumberCommand, EveryModeAndEveryRefusal) {
  const Row rows[] = {
      // Mode 8: the first 8 bytes as two little-endian words, zero-padded.
      {"abc|8", "OK-NONE-Success-00065132490000000000"},
      {"abcdefghi|8", "OK-NONE-Success-16842348491751606885"},
      {"|8", "OK-NONE-Success-00000000000000000000"},
      {"\xff\xff\xff\xff\xff\xff\xff\xff|8", "OK-NONE-Success-42949672954294967295"},
      {"\xd6\xd0\xb9\xfa|8", "OK-NONE-Success-42064816220000000000"},
      // Mode 18: letters become digits, the rest is dropped, the check
      // character is always computed again; halves fill from the left.
      {"|18", "OK-NONE-Success-000000000000000001"},
      {"11010519491231002|18", "OK-NONE-Success-11010519491231002X"},
      {"110105194912310021|18", "OK-NONE-Success-11010519491231002X"},
      {"A1|18", "OK-NONE-Success-000003510000000000"},
      {"1234567890123456A|18", "OK-NONE-Success-123456789012345634"},
      {"1-1\xd6\xd0|18", "OK-NONE-Success-000000110000000009"},
      {"12345678901234567890123|18", "OK-NONE-Success-123456789012345677"},
      // Only the first 20 characters are read.
      {"-------------------1|18", "OK-NONE-Success-000000010000000000"},
      {"--------------------1|18", "OK-NONE-Success-000000000000000001"},
      // Mode 20: the first 8 digest bytes as two big-endian words; only
      // field [0] is hashed.
      {"abc|20", "OK-NONE-Success-24160052721020415920"},
      {"abc|20|more", "OK-NONE-Success-24160052721020415920"},
      {"|20", "OK-NONE-Success-35587063932399187460"},
      // The mode is a leading decimal number.
      {"abc| 8", "OK-NONE-Success-00065132490000000000"},
      {"abc|8x", "OK-NONE-Success-00065132490000000000"},
      {"abc|7", "FAILED-NONE-Bad parameter"},
      {"abc|x", "FAILED-NONE-Bad parameter"},
      {"abc|", "FAILED-NONE-Bad parameter"},
      {"abc|-8", "FAILED-NONE-Bad parameter"},
      // An overflowing mode clamps; it never wraps round to a valid mode.
      {"abc|4294967304", "FAILED-NONE-Bad parameter"},
      {"abc|-4294967288", "FAILED-NONE-Bad parameter"},
      {"abc|99999999999999999999", "FAILED-NONE-Bad parameter"},
      // Fewer than two fields.
      {"abc", "FAILED-INVALID PARAMETERS"},
      {"", "FAILED-INVALID PARAMETERS"},
  };
  for (const Row& row : rows) EXPECT_EQ(run(row.params), row.result) << row.params;
  EXPECT_EQ(run(nullptr), "FAILED-INVALID PARAMETERS");
}

}  // namespace
