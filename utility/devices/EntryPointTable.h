#pragma once
#include <dlfcn.h>

#include <cstddef>
#include <type_traits>

namespace tavok {

// One entry point of a vendor library: its exported name, whether the
// driver calls it (a missing required one fails the look-up), and where in
// the driver's set of function pointers it goes.
template <typename Entries>
struct EntryPointSymbol {
  const char* name;
  bool required;
  void (*assign)(Entries& entries, void* address);
};

// The assign function of one member pointer of Entries.
template <auto Member, typename Entries>
void assignEntryPoint(Entries& entries, void* address) {
  using Pointer = std::remove_reference_t<decltype(entries.*Member)>;
  entries.*Member = reinterpret_cast<Pointer>(address);
}

// Looks every symbol of the table up in the library: true with out filled
// (missing optional ones null); false with out cleared when the library is
// null or lacks a required one.
template <typename Entries, std::size_t N>
bool lookUpEntryPoints(void* library, const EntryPointSymbol<Entries> (&table)[N], Entries& out) {
  Entries found{};
  for (const EntryPointSymbol<Entries>& symbol : table) {
    void* address = library != nullptr ? dlsym(library, symbol.name) : nullptr;
    if (address == nullptr && symbol.required) {
      out = Entries{};
      return false;
    }
    symbol.assign(found, address);
  }
  out = found;
  return true;
}

}  // namespace tavok
