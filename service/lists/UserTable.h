#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavok {

// The per-person texts of the lists: key text (as in the key sets) -> up to
// 21 fields, numbered 0 to 20. A field the entry lacks reads as "". Entries
// are added and overwritten, never removed. All members: any thread; each
// call holds the user-table lock of its key (one of the table's shard locks)
// for its whole run and takes no other lock while it holds it.
//
// The service's table is kept with its list checks (ListChecks), for the
// process; a test makes its own.
//
// Field meanings: 0 name, 1 user id or remark, 2 gender, 3 nation, 4 card
// number, 5 address, 6 birthday, 7 valid from and 8 valid until
// ("%Y-%m-%d %H:%M:%S"), 9 and 15 user fields, 14 person text, 16 to 19 the
// organisation path.
class UserTable {
 public:
  static constexpr int kFieldCount = 21;

  UserTable();
  UserTable(const UserTable&) = delete;
  UserTable& operator=(const UserTable&) = delete;

  // The entry of key (made when absent) gets exactly these fields (past the
  // 21st dropped), in place of all it had.
  void setFields(std::string_view key, const std::vector<std::string_view>& fields);
  // Fields 14, 15 and 9 of the entry of key (made when absent) become the
  // three texts; its other fields stay.
  void setDatabaseFields(std::string_view key, std::string_view field14, std::string_view field15,
                         std::string_view field9);
  // Field index (0 to 20) of the entry of key; "" when there is no entry or
  // the index is out of range.
  std::string field(std::string_view key, int index) const;
  // Fields 7 and 8 of the entry of key; two empty texts when there is none.
  std::pair<std::string, std::string> validity(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::size_t size() const;

 private:
  // Each entry is one text: its key and fields, each a LEB128 length and the
  // bytes, so an entry costs one block and rewriting an entry of the same
  // size reuses it.
  using Entry = std::string;
  // Open addressing: the entry's number + 1 (0: empty slot) and its key's
  // hash, so that a probe rarely has to read an entry.
  struct Slot {
    uint32_t number = 0;
    uint32_t hash = 0;
  };
  // The table is cut by key hash into shards of their own lock, so that
  // lookups on many threads seldom meet; the shard's lock is the user-table
  // lock for the keys it holds.
  struct Shard {
    Shard();
    // The key's slot, or the empty one it would take.
    std::size_t slotOf(std::string_view key, uint32_t hash) const;
    Entry& entryFor(std::string_view key, uint32_t hash);  // made when absent
    const Entry* find(std::string_view key, uint32_t hash) const;
    void grow();

    mutable std::mutex mutex;
    // Entries never move, so the slots can number them. Guarded by mutex.
    std::deque<Entry> entries;
    std::vector<Slot> slots;  // Guarded by mutex.
  };
  static constexpr std::size_t kShards = 256;

  Shard& shardOf(uint32_t hash) { return shards_[hash >> 24]; }
  const Shard& shardOf(uint32_t hash) const { return shards_[hash >> 24]; }

  Shard shards_[kShards];
};

}  // namespace tavok
