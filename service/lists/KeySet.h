#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavok {

// A finished white or black list: an ordered set of key texts (card numbers,
// ID numbers, names), compared byte by byte as unsigned bytes, each key
// present once. A KeySet never changes after KeySetBuilder::finish made it,
// so any number of threads may look it up at the same time; it is shared as
// std::shared_ptr<const KeySet>. The keys are held in the one block they
// were collected in (repeats included), with an index of 8 bytes per key in
// key order, so a list is never copied whole.
class KeySet {
 public:
  KeySet() = default;
  KeySet(const KeySet&) = delete;
  KeySet& operator=(const KeySet&) = delete;

  bool contains(std::string_view key) const;
  std::size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  // The i-th key in set order (i below size()).
  std::string_view at(std::size_t i) const {
    return std::string_view(bytes_.data() + index_[i].offset, index_[i].length);
  }
  // Every key followed by a line break, in set order (the running copy).
  std::string lines() const;
  // The same written to file, key by key; false when a write failed.
  bool writeLines(std::FILE* file) const;

 private:
  friend class KeySetBuilder;
  struct Span {
    uint32_t offset;
    uint32_t length;
  };

  std::string bytes_;
  std::vector<Span> index_;  // in key order
};

// Collects the keys of one list, in any order and with repeats, and makes the
// KeySet of them. One thread at a time.
class KeySetBuilder {
 public:
  // False (nothing added) only when the list has grown past 4 GiB of keys.
  bool insert(std::string_view key);
  // Room for this many more key bytes, so that a large list grows once.
  void reserve(std::size_t moreBytes);
  // Keys inserted so far, repeats counted.
  std::size_t inserted() const { return spans_.size(); }
  // The set of every key inserted; the builder is empty afterwards.
  std::shared_ptr<const KeySet> finish();

 private:
  std::string bytes_;
  std::vector<KeySet::Span> spans_;
};

}  // namespace tavok
