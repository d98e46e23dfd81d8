#pragma once
#include <cstddef>
#include <span>
#include <string>

namespace tavok {

// One row of a settings catalogue: where a key is, what it reads as when
// absent and which field of a settings struct it fills. Each concern keeps
// its catalogue beside its code, as a function returning the span of its
// rows; readSettings reads a catalogue into a struct.

// Which file a key is read from.
enum class SettingFile {
  Module,         // the library's folder: moduleConfigPath(), fixed at service start
  Host,           // ".\config.ini" through the ini functions: the host program's folder
  CurrentFolder,  // ".\config.ini" given to the profile functions unchanged
  HostStatic,     // ".\config\static.ini" through the ini functions
};

// Which section: the plain one; [section<index>] and, when the value there
// equals the default, [section]; or [section<index>] alone.
enum class SettingSection { Plain, IndexedThenPlain, IndexedOnly };

// When the catalogue's owner reads the row: at each service start, once per
// process (at the first use), or at each use.
enum class SettingMoment { EachStart, Once, EachCall };

// What a number read becomes: itself, or the default when below 1.
enum class SettingBound { None, PositiveOrDefault };

// Where a catalogue's rows are read and when.
struct SettingAt {
  SettingMoment moment;
  SettingFile file;
  SettingSection form = SettingSection::Plain;
};

// The part of a row that does not depend on the settings struct.
struct SettingPlace {
  SettingAt at;
  const char* section;
  const char* key;
  bool isText = false;
  int intDefault = 0;
  const char* textDefault = "";
  std::size_t room = 0;                // a text keeps at most this many bytes
  const char* scrambledKey = nullptr;  // a connection text's scrambled companion
  SettingBound bound = SettingBound::None;
};

// The value of one row; index names [section<index>] for the indexed forms.
// A text with a scrambled companion is the companion descrambled when that
// is set, otherwise the text itself. Any thread.
int readSettingInt(const SettingPlace& place, int index);
std::string readSettingText(const SettingPlace& place, int index);

template <class T>
struct SettingKey {
  SettingPlace place;
  int T::*intField = nullptr;
  std::string T::*textField = nullptr;
};

template <class T>
constexpr SettingKey<T> intKey(SettingAt at, const char* section, const char* key, int defaultValue,
                               int T::*field, SettingBound bound = SettingBound::None) {
  return {{at, section, key, false, defaultValue, "", 0, nullptr, bound}, field, nullptr};
}

// room: the bytes kept of the value.
template <class T>
constexpr SettingKey<T> textKey(SettingAt at, const char* section, const char* key,
                                std::size_t room, std::string T::*field,
                                const char* defaultValue = "") {
  return {
      {at, section, key, true, 0, defaultValue, room, nullptr, SettingBound::None}, nullptr, field};
}

// A connection text and its scrambled form, which replaces it when set.
template <class T>
constexpr SettingKey<T> connectionKey(SettingAt at, const char* section, const char* key,
                                      const char* scrambledKey, std::size_t room,
                                      std::string T::*field) {
  return {{at, section, key, true, 0, "", room, scrambledKey, SettingBound::None}, nullptr, field};
}

// One row into out. Not inlined: a struct without texts has no field a
// text row could name, and the inlined branch reads to the compiler as an
// access outside it.
template <class T>
[[gnu::noinline]] void readSetting(const SettingKey<T>& row, T& out, int index) {
  if (row.textField) out.*row.textField = readSettingText(row.place, index);
  if (row.intField) out.*row.intField = readSettingInt(row.place, index);
}

// Reads every row of the catalogue into out, in the catalogue's order;
// index names [section<index>] for the indexed rows (the service's
// catalogues: appId()).
template <class T>
void readSettings(std::span<const SettingKey<T>> rows, T& out, int index = 0) {
  for (const SettingKey<T>& row : rows) readSetting(row, out, index);
}

}  // namespace tavok
