#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tavok {

// The record journal's hold on a group of records: how many of them each
// journal segment holds. It moves with the records (open batch, batch,
// the keeper's memory) and is handed back to the journal once they are
// stored or spooled; a ticket dropped without that keeps its records in
// the journal, so the next start stores them again rather than never.
// Move-only: a copy would let the journal forget records twice.
struct JournalTicket {
  std::vector<std::pair<uint64_t, std::size_t>> parts;  // segment, records
  // The records' journal numbers lie in [first, last]; every other number
  // in between is forgotten already.
  uint64_t first = 0;
  uint64_t last = 0;
  // The ranges of tickets joined to this one (absorb): the numbers between
  // two joined batches may belong to records still waiting elsewhere, so
  // each range is forgotten on its own.
  std::vector<std::pair<uint64_t, uint64_t>> joined;

  JournalTicket() = default;
  JournalTicket(JournalTicket&& other) noexcept { *this = std::move(other); }
  JournalTicket& operator=(JournalTicket&& other) noexcept {
    if (this != &other) {
      parts = std::move(other.parts);
      first = other.first;
      last = other.last;
      joined = std::move(other.joined);
      other.clear();
    }
    return *this;
  }
  JournalTicket(const JournalTicket&) = delete;
  JournalTicket& operator=(const JournalTicket&) = delete;

  bool empty() const { return parts.empty(); }
  void clear() {
    parts.clear();
    joined.clear();
    first = last = 0;
  }
  // Takes over other's records (their batches were joined); other is
  // emptied.
  void absorb(JournalTicket& other) {
    if (other.empty()) return;
    if (empty()) {
      *this = std::move(other);
      return;
    }
    for (const auto& [segment, records] : other.parts) {
      if (!parts.empty() && parts.back().first == segment)
        parts.back().second += records;
      else
        parts.emplace_back(segment, records);
    }
    joined.emplace_back(other.first, other.last);
    joined.insert(joined.end(), other.joined.begin(), other.joined.end());
    other.clear();
  }
  void add(uint64_t segment, uint64_t number) {
    if (!parts.empty() && parts.back().first == segment)
      ++parts.back().second;
    else
      parts.emplace_back(segment, 1);
    if (first == 0 || number < first) first = number;
    if (number > last) last = number;
  }
};

}  // namespace tavok
