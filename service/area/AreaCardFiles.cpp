#include "service/area/AreaCardFiles.h"

#include <cstdio>

#include "utility/config/Config.h"
#include "utility/log/RunLog.h"
#include "utility/wire/CardNumber.h"

namespace tavok {

namespace {

constexpr char kPositionFile[] = ".\\antiback.ini";
constexpr char kRemainingFile[] = ".\\remain.ini";

}  // namespace

std::string areaCardKey(uint32_t hi, uint32_t lo) {
  char text[32];
  if (hi == 0) {
    std::snprintf(text, sizeof text, "%010u", lo);
    return text;
  }
  // The widths are minimums: hi 12345678 and lo 42 give 12345678000000042, 17 digits before the
  // check character. With hi 0, lo 123456 gives 0000123456.
  std::snprintf(text, sizeof text, "%08u%09u", hi, lo);
  return std::string(text) + idCheckDigit(text);
}

std::string u16ToText(uint16_t value) { return std::to_string(value); }

AreaCardTables::Table::Table(const char* file, const char* section) : file(file), section(section) {
  document.load(absoluteIniPath(file));
  written = document;
}

AreaCardTables::AreaCardTables()
    : positions_(kPositionFile, "pos"), remaining_(kRemainingFile, "remain") {}

int AreaCardTables::position(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return positions_.document.readInt(positions_.section, key, kAnyDirection);
}

void AreaCardTables::setPosition(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (positions_.document.write(positions_.section, key, value))
    positions_.changes.push_back({false, key, value});
}

int AreaCardTables::remaining(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return remaining_.document.readInt(remaining_.section, key, kUnlimited);
}

void AreaCardTables::setRemaining(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (remaining_.document.write(remaining_.section, key, value))
    remaining_.changes.push_back({false, key, value});
}

void AreaCardTables::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Table* table : {&positions_, &remaining_}) {
    table->document.clear();
    table->changes.push_back({true, "", ""});
  }
}

bool AreaCardTables::writeBack() {
  const bool positions = writeBack(positions_);
  const bool remaining = writeBack(remaining_);
  return positions && remaining;
}

// Only the hand-over of the changes is under the lock; the own copy takes
// them as the table did (the same edits from the same start give the same
// bytes), and its content is written while the server goes on.
bool AreaCardTables::writeBack(Table& table) {
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    changes.swap(table.changes);
  }
  if (changes.empty() && !table.unsaved) return true;
  for (const Change& change : changes) {
    if (change.clear)
      table.written.clear();
    else
      table.written.write(table.section, change.key, change.value);
  }
  table.unsaved = !table.written.save(absoluteIniPath(table.file));
  if (table.unsaved) writeLogLine("区域服务：写入%s失败，稍后重试\n", table.file);
  return !table.unsaved;
}

}  // namespace tavok
