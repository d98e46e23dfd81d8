#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "sdk/CallResultText.h"
#include "sdk/HostCommand.h"

using namespace tavok;

namespace {

// Records what a stub handler was given.
CommandParams gReceived;
int gStubCalls = 0;

std::string stubHandler(const CommandParams& params) {
  gReceived = params;
  ++gStubCalls;
  return "STUB";
}

// The library's table with every row given the stub handler, so the real
// minimums are checked by the real dispatcher.
std::vector<HostCommand> stubbedTable() {
  std::vector<HostCommand> table(hostCommands().begin(), hostCommands().end());
  for (HostCommand& row : table) row.handler = stubHandler;
  return table;
}

std::string fieldsOf(int count) {
  std::string text;
  for (int i = 1; i < count; ++i) text += "|";
  return text;  // count fields, all empty
}

TEST(HostCommand, EveryMinimumIsCheckedBeforeTheHandlerRuns) {
  std::vector<HostCommand> table = stubbedTable();
  for (const HostCommand& row : table) {
    SCOPED_TRACE(row.cmdcode);
    if (row.minFields > 1) {
      gStubCalls = 0;
      EXPECT_EQ(dispatchCommand(table, row.cmdcode, fieldsOf(row.minFields - 1)),
                resultText::kInvalidParameters);
      EXPECT_EQ(gStubCalls, 0);
    }
    // At the minimum (an empty text is one field, so rows without a
    // minimum and rows with 1 run with "").
    gStubCalls = 0;
    EXPECT_EQ(dispatchCommand(table, row.cmdcode, fieldsOf(std::max(row.minFields, 1))), "STUB");
    EXPECT_EQ(gStubCalls, 1);
  }
}

TEST(HostCommand, MinimumsOfTheCommandTable) {
  // cmdcode -> minimum field count; 0 = no check.
  const std::vector<std::pair<int, int>> expected = {
      {0, 0},   {1, 0},  {11, 10}, {12, 3}, {13, 2}, {14, 4}, {15, 2}, {16, 2}, {17, 3},
      {18, 3},  {19, 2}, {21, 5},  {22, 2}, {23, 7}, {24, 5}, {25, 4}, {31, 1}, {32, 0},
      {33, 12}, {34, 0}, {81, 0},  {82, 2}, {83, 3}, {84, 2}, {91, 1}, {99, 0}};
  std::vector<std::pair<int, int>> actual;
  for (const HostCommand& row : hostCommands()) actual.emplace_back(row.cmdcode, row.minFields);
  EXPECT_EQ(actual, expected);
}

TEST(HostCommand, UnknownCmdcodesAnswerBeforeAnyFieldCount) {
  std::vector<HostCommand> table = stubbedTable();
  for (int cmdcode : {20, -1, 100, 2, 98, 1000000}) {
    EXPECT_EQ(dispatchCommand(table, cmdcode, ""), resultText::kUnknownCmdcode) << cmdcode;
  }
  // A row without a handler is unknown too, even below its minimum.
  std::vector<HostCommand> unbuilt = {{11, "setRight", 10, nullptr},
                                      {33, "issueElevatorCard", 12, nullptr}};
  for (int cmdcode : {11, 33}) {
    EXPECT_EQ(dispatchCommand(unbuilt, cmdcode, ""), resultText::kUnknownCmdcode) << cmdcode;
  }
}

TEST(HostCommand, FieldsAreSplitAtEveryBarKeptEmptyAndUntrimmed) {
  std::vector<HostCommand> table = stubbedTable();
  const std::vector<std::pair<std::string, CommandParams>> rows = {
      {"", {""}},
      {"|", {"", ""}},
      {" a ||b|", {" a ", "", "b", ""}},
      {"|x", {"", "x"}},
  };
  for (const auto& [params, fields] : rows) {
    dispatchCommand(table, 99, params);
    EXPECT_EQ(gReceived, fields) << params;
  }
  // Extra fields are ignored by the check: 14 takes 4, 6 pass.
  EXPECT_EQ(dispatchCommand(table, 14, "a|b|c|d|e|f"), "STUB");
}

TEST(HostCommand, NullParamsIsTakenAsEmpty) {
  const std::regex build(R"(^2065,[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4},[0-9]{2}:[0-9]{2}:[0-9]{2}$)");
  EXPECT_TRUE(std::regex_match(runHostCommand(99, nullptr), build));
  EXPECT_EQ(runHostCommand(91, nullptr), resultText::kBadParameter);
}

TEST(CallResultText, HostTextIsAnExactNulTerminatedCopy) {
  for (const std::string& text :
       {std::string(), std::string("OK-NONE-Success"), std::string(100000, 'x')}) {
    char* copy = toHostText(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy), text);
    std::free(copy);
  }
  EXPECT_EQ(resultWithData(resultText::kSuccess, "a|b"), "OK-NONE-Success-a|b");
  EXPECT_EQ(cardWriteFailure("auth"), "FAILED-NONE-Failed to read/write card(auth)");
}

}  // namespace
