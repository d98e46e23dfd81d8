#pragma once
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

// An INI file held in memory: read and edited as the profile functions
// (Profile.h) read and edit the file, and written back whole, so the file
// ends up byte for byte as a profile write of each change would have left
// it. Reads and writes cost a lookup, not a pass over the file. Not
// thread-safe: the owner serialises every call.
class ProfileDocument {
 public:
  // Loads path (GBK); a missing or unreadable file gives an empty document
  // that does not exist yet.
  void load(const std::string& path);

  // As profileReadInt on the file.
  int readInt(const std::string& section, const std::string& key, int defaultValue);
  // As profileWriteString on the file: key=value replaced, added to the
  // section or in a new section at the end; false (nothing changed) for
  // texts a profile write refuses.
  bool write(const std::string& section, const std::string& key, const std::string& value);
  // The file deleted: empty and absent until the next write.
  void clear();

  bool exists() const { return exists_; }
  // The file's bytes.
  std::string content() const;
  // Writes the content to path as a profile write replaces a file, or
  // deletes path when the document does not exist; false when that failed.
  bool save(const std::string& path) const;

 private:
  // The lines from one section line up to the next (the first block: the
  // lines before any section).
  struct Block {
    std::vector<std::string> lines;
  };
  // The first block of a section name, indexed when first asked for.
  struct SectionIndex {
    std::size_t block = 0;
    std::size_t lastContentLine = 0;                    // last non-blank line of the block
    std::unordered_map<std::string, std::size_t> keys;  // folded key -> first line
  };

  // The index of the folded section name; null when no block has it.
  SectionIndex* section(const std::string& foldedName);
  void indexLine(SectionIndex& index, std::size_t line);
  std::string lineEnd() const;
  std::string* lastLine();  // null when there is no line

  std::vector<Block> blocks_;
  std::unordered_map<std::string, std::size_t> firstBlock_;  // folded name -> block
  std::unordered_map<std::string, SectionIndex> indexes_;    // folded name -> index
  bool exists_ = false;
};

}  // namespace platform
