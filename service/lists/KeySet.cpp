/*
 * Gathers keys into one byte block with offset and length spans, then sorts the spans and copies
 * the distinct keys in order into a KeySet, whose lookups are binary searches. insert may run any
 * number of times before finish, which sorts, drops repeats and empties the builder.
 */
#include "service/lists/KeySet.h"

#include <algorithm>
#include <limits>

namespace tavok {

bool KeySet::contains(std::string_view key) const {
  auto below = [this](const Span& span, std::string_view k) {
    return std::string_view(bytes_.data() + span.offset, span.length) < k;
  };
  auto it = std::lower_bound(index_.begin(), index_.end(), key, below);
  return it != index_.end() && std::string_view(bytes_.data() + it->offset, it->length) == key;
}

std::string KeySet::lines() const {
  std::string out;
  // The exact size: the key bytes plus one line break per key.
  out.reserve(bytes_.size() + index_.size());
  for (std::size_t i = 0; i < index_.size(); ++i) {
    out.append(at(i));
    out.push_back('\n');
  }
  return out;
}

bool KeySetBuilder::insert(std::string_view key) {
  constexpr std::size_t kLimit = std::numeric_limits<uint32_t>::max();
  // Subtracting avoids overflow in the sum; staying within the limit keeps every offset and length
  // in 32 bits.
  if (key.size() > kLimit - bytes_.size()) return false;
  spans_.push_back({static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(key.size())});
  bytes_.append(key);
  return true;
}

namespace {

// The first eight bytes of a key as a number that orders as the bytes do,
// so that most comparisons of the sort need no memory of the keys.
uint64_t prefixOf(std::string_view key) {
  // Short keys are padded with zeros: "12" gives 0x3132000000000000. The unsigned cast keeps bytes
  // from 0x80 up from being sign-extended over the earlier ones.
  uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i)
    prefix = (prefix << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  return prefix;
}

}  // namespace

void KeySetBuilder::sortSpans() {
  auto text = [this](const KeySet::Span& s) {
    return std::string_view(bytes_.data() + s.offset, s.length);
  };
  struct Sortable {
    uint64_t prefix;
    KeySet::Span span;
  };
  std::vector<Sortable> sortable;
  sortable.reserve(spans_.size());
  for (const KeySet::Span& span : spans_) sortable.push_back({prefixOf(text(span)), span});
  std::sort(sortable.begin(), sortable.end(), [&](const Sortable& a, const Sortable& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    // Equal prefixes do not mean equal keys: longer keys may differ after byte 8, and a padded key
    // looks like one ending in zero bytes.
    return text(a.span) < text(b.span);
  });
  for (std::size_t i = 0; i < sortable.size(); ++i) spans_[i] = sortable[i].span;
}

std::shared_ptr<const KeySet> KeySetBuilder::finish() {
  auto text = [this](const KeySet::Span& s) {
    return std::string_view(bytes_.data() + s.offset, s.length);
  };
  sortSpans();
  auto set = std::make_shared<KeySet>();
  set->index_.reserve(spans_.size());
  set->bytes_.reserve(bytes_.size());
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    std::string_view key = text(spans_[i]);
    // Sorting has made repeats neighbours, so comparing with the last key kept is enough.
    if (!set->index_.empty() && set->at(set->index_.size() - 1) == key) continue;
    set->index_.push_back({static_cast<uint32_t>(set->bytes_.size()), spans_[i].length});
    set->bytes_.append(key);
  }
  set->index_.shrink_to_fit();
  set->bytes_.shrink_to_fit();
  bytes_.clear();
  bytes_.shrink_to_fit();
  spans_.clear();
  spans_.shrink_to_fit();
  return set;
}

}  // namespace tavok
