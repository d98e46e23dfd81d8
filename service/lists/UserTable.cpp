#include "service/lists/UserTable.h"

#include <array>
#include <functional>
#include <mutex>

namespace tavok {

namespace {

constexpr std::size_t kFirstSlots = 1024;

void putText(std::string& entry, std::string_view text) {
  std::size_t n = text.size();
  while (n >= 0x80) {
    entry.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  entry.push_back(static_cast<char>(n));
  entry.append(text);
}

// The next text of an entry, taken off the front of rest; false at its end.
bool takeText(std::string_view& rest, std::string_view& text) {
  std::size_t n = 0;
  int shift = 0;
  for (;;) {
    if (rest.empty() || shift > 56) return false;
    const auto byte = static_cast<unsigned char>(rest.front());
    rest.remove_prefix(1);
    n |= std::size_t(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
    shift += 7;
  }
  if (n > rest.size()) return false;
  text = rest.substr(0, n);
  rest.remove_prefix(n);
  return true;
}

std::string_view keyOf(const std::string& entry) {
  std::string_view rest(entry), key;
  takeText(rest, key);
  return key;
}

// Field index of the entry, "" past its last field.
std::string_view fieldOf(const std::string& entry, int index) {
  std::string_view rest(entry), text;
  takeText(rest, text);  // the key
  for (int i = 0; i <= index; ++i) {
    if (!takeText(rest, text)) return {};
  }
  return text;
}

}  // namespace

UserTable::UserTable() : slots_(kFirstSlots, kEmpty) {}

std::size_t UserTable::slotOf(std::string_view key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = std::hash<std::string_view>{}(key) & mask;
  while (slots_[i] != kEmpty && keyOf(entries_[slots_[i] - 1]) != key) i = (i + 1) & mask;
  return i;
}

void UserTable::grow() {
  std::vector<uint32_t> old(slots_.size() * 2, kEmpty);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (uint32_t number : old) {
    if (number == kEmpty) continue;
    std::size_t i = std::hash<std::string_view>{}(keyOf(entries_[number - 1])) & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = number;
  }
}

uint32_t& UserTable::entryFor(std::string_view key) {
  std::size_t slot = slotOf(key);
  if (slots_[slot] != kEmpty) return slots_[slot];
  if ((entries_.size() + 1) * 10 > slots_.size() * 7) {
    grow();
    slot = slotOf(key);
  }
  entries_.emplace_back();
  putText(entries_.back(), key);
  slots_[slot] = static_cast<uint32_t>(entries_.size());
  return slots_[slot];
}

void UserTable::setFields(std::string_view key, const std::vector<std::string_view>& fields) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = entries_[entryFor(key) - 1];
  entry.clear();
  putText(entry, key);
  const std::size_t count = std::min<std::size_t>(fields.size(), kFieldCount);
  for (std::size_t i = 0; i < count; ++i) putText(entry, fields[i]);
}

void UserTable::setDatabaseFields(std::string_view key, std::string_view field14,
                                  std::string_view field15, std::string_view field9) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = entries_[entryFor(key) - 1];
  std::array<std::string_view, kFieldCount> fields{};
  for (int i = 0; i < kFieldCount; ++i) fields[i] = fieldOf(entry, i);
  fields[9] = field9;
  fields[14] = field14;
  fields[15] = field15;
  Entry rewritten;
  rewritten.reserve(entry.size() + field9.size() + field14.size() + field15.size() + 32);
  putText(rewritten, key);
  for (std::string_view f : fields) putText(rewritten, f);
  entry.assign(rewritten);
}

std::string UserTable::field(std::string_view key, int index) const {
  if (index < 0 || index >= kFieldCount) return std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t number = slots_[slotOf(key)];
  if (number == kEmpty) return std::string();
  return std::string(fieldOf(entries_[number - 1], index));
}

std::pair<std::string, std::string> UserTable::validity(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t number = slots_[slotOf(key)];
  if (number == kEmpty) return {};
  const Entry& entry = entries_[number - 1];
  return {std::string(fieldOf(entry, 7)), std::string(fieldOf(entry, 8))};
}

bool UserTable::contains(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_[slotOf(key)] != kEmpty;
}

std::size_t UserTable::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

UserTable& userTable() {
  static UserTable table;
  return table;
}

}  // namespace tavok
