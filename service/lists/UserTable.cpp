#include "service/lists/UserTable.h"

#include <array>
#include <functional>
#include <mutex>

namespace tavok {

namespace {

// Must be a power of two, because probing masks with the slot count minus one; grow keeps this by
// doubling.
constexpr std::size_t kFirstSlots = 64;  // per shard

// The length goes first, seven bits per byte, low bits first: 300 is stored as 0xAC 0x02, and the
// high bit of 0xAC says that another byte follows.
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
    // At most nine length bytes are read (shifts 0 to 56), which bounds the loop on a damaged
    // length.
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

// The view points into the entry, so it holds only until the entry is rewritten and must be used
// under the shard's lock.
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

uint32_t hashOf(std::string_view key) {
  return static_cast<uint32_t>(std::hash<std::string_view>{}(key));
}

}  // namespace

UserTable::UserTable() = default;

UserTable::Shard::Shard() : slots(kFirstSlots) {}

// The probe ends because entryFor keeps at least three slots in ten empty. Comparing hashes first
// spares most key reads.
std::size_t UserTable::Shard::slotOf(std::string_view key, uint32_t hash) const {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = hash & mask;
  for (; slots[i].number != 0; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (slot.hash == hash && keyOf(entries[slot.number - 1]) == key) break;
  }
  return i;
}

void UserTable::Shard::grow() {
  std::vector<Slot> old(slots.size() * 2);
  old.swap(slots);
  const std::size_t mask = slots.size() - 1;
  // Slots are placed anew from their stored hashes alone. Keys are already distinct, so none has
  // to be compared, and the entry numbers stay as they are.
  for (const Slot& slot : old) {
    if (slot.number == 0) continue;
    std::size_t i = slot.hash & mask;
    while (slots[i].number != 0) i = (i + 1) & mask;
    slots[i] = slot;
  }
}

UserTable::Entry& UserTable::Shard::entryFor(std::string_view key, uint32_t hash) {
  std::size_t i = slotOf(key, hash);
  if (slots[i].number != 0) return entries[slots[i].number - 1];
  // Growth keeps the load at 70 percent or less: with 64 slots the 44th entry fits (440 against
  // 448) and the 45th (450) doubles them. The slot must then be looked up again, since its old
  // index belongs to the smaller array.
  if ((entries.size() + 1) * 10 > slots.size() * 7) {
    grow();
    i = slotOf(key, hash);
  }
  entries.emplace_back();
  putText(entries.back(), key);
  slots[i] = Slot{static_cast<uint32_t>(entries.size()), hash};
  return entries.back();
}

const UserTable::Entry* UserTable::Shard::find(std::string_view key, uint32_t hash) const {
  const Slot& slot = slots[slotOf(key, hash)];
  return slot.number == 0 ? nullptr : &entries[slot.number - 1];
}

void UserTable::setFields(std::string_view key, const std::vector<std::string_view>& fields) {
  const uint32_t hash = hashOf(key);
  Shard& shard = shardOf(hash);
  std::lock_guard<std::mutex> lock(shard.mutex);
  Entry& entry = shard.entryFor(key, hash);
  entry.clear();
  // The key has to go back in front, as slotOf recognises an entry by it.
  putText(entry, key);
  const std::size_t count = std::min<std::size_t>(fields.size(), kFieldCount);
  for (std::size_t i = 0; i < count; ++i) putText(entry, fields[i]);
}

void UserTable::setDatabaseFields(std::string_view key, std::string_view field14,
                                  std::string_view field15, std::string_view field9) {
  const uint32_t hash = hashOf(key);
  Shard& shard = shardOf(hash);
  std::lock_guard<std::mutex> lock(shard.mutex);
  Entry& entry = shard.entryFor(key, hash);
  std::array<std::string_view, kFieldCount> fields{};
  // Fields the entry lacked are read as "" and written out, so the entry has all its fields
  // afterwards.
  for (int i = 0; i < kFieldCount; ++i) fields[i] = fieldOf(entry, i);
  fields[9] = field9;
  fields[14] = field14;
  fields[15] = field15;
  // The views in fields point into entry, so the new text is built apart; clearing entry first
  // would destroy the texts being copied.
  Entry rewritten;
  rewritten.reserve(entry.size() + field9.size() + field14.size() + field15.size() + 32);
  putText(rewritten, key);
  for (std::string_view f : fields) putText(rewritten, f);
  entry.assign(rewritten);
}

std::string UserTable::field(std::string_view key, int index) const {
  if (index < 0 || index >= kFieldCount) return std::string();
  const uint32_t hash = hashOf(key);
  const Shard& shard = shardOf(hash);
  std::lock_guard<std::mutex> lock(shard.mutex);
  const Entry* entry = shard.find(key, hash);
  return entry ? std::string(fieldOf(*entry, index)) : std::string();
}

std::pair<std::string, std::string> UserTable::validity(std::string_view key) const {
  const uint32_t hash = hashOf(key);
  const Shard& shard = shardOf(hash);
  std::lock_guard<std::mutex> lock(shard.mutex);
  const Entry* entry = shard.find(key, hash);
  if (!entry) return {};
  // Both are read under one lock, so they come from the same version of the entry, which two calls
  // of field would not ensure.
  return {std::string(fieldOf(*entry, 7)), std::string(fieldOf(*entry, 8))};
}

bool UserTable::contains(std::string_view key) const {
  const uint32_t hash = hashOf(key);
  const Shard& shard = shardOf(hash);
  std::lock_guard<std::mutex> lock(shard.mutex);
  return shard.find(key, hash) != nullptr;
}

std::size_t UserTable::size() const {
  std::size_t n = 0;
  // Shards are locked one after another, so with concurrent inserts the sum is not a snapshot of a
  // single moment.
  for (const Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    n += shard.entries.size();
  }
  return n;
}

}  // namespace tavok
