#include "platform/ProfileDocument.h"

#include "platform/Files.h"
#include "platform/GbkText.h"
#include "platform/ProfileLines.h"

namespace platform {

using namespace profile_lines;

void ProfileDocument::load(const std::string& path) {
  clear();
  std::string content;
  if (!readWholeFile(path, content)) return;
  exists_ = true;
  blocks_.emplace_back();
  std::string name;
  for (std::string& line : splitLines(content)) {
    if (parseSection(line, name)) {
      firstBlock_.emplace(name, blocks_.size());
      blocks_.emplace_back();
    }
    blocks_.back().lines.push_back(std::move(line));
  }
}

void ProfileDocument::clear() {
  blocks_.clear();
  firstBlock_.clear();
  indexes_.clear();
  exists_ = false;
}

ProfileDocument::SectionIndex* ProfileDocument::section(const std::string& foldedName) {
  auto indexed = indexes_.find(foldedName);
  if (indexed != indexes_.end()) return &indexed->second;
  auto first = firstBlock_.find(foldedName);
  if (first == firstBlock_.end()) return nullptr;
  SectionIndex& index = indexes_[foldedName];
  index.block = first->second;
  const std::vector<std::string>& lines = blocks_[index.block].lines;
  for (std::size_t i = 1; i < lines.size(); ++i) indexLine(index, i);
  return &index;
}

void ProfileDocument::indexLine(SectionIndex& index, std::size_t line) {
  const std::string& text = blocks_[index.block].lines[line];
  if (trimBlanks(text).empty()) return;
  index.lastContentLine = line;
  std::string key, value;
  if (parseKey(text, key, value)) index.keys.emplace(key, line);
}

int ProfileDocument::readInt(const std::string& section, const std::string& key, int defaultValue) {
  SectionIndex* index = this->section(foldGbkCase(section));
  if (index == nullptr) return defaultValue;
  auto found = index->keys.find(foldGbkCase(key));
  if (found == index->keys.end()) return defaultValue;
  std::string folded, value;
  parseKey(blocks_[index->block].lines[found->second], folded, value);
  return value.empty() ? defaultValue : leadingNumber(value);
}

// The line end the profile functions give new lines: the file's first
// line's (only a last line lacks one), CR LF for a one-line or empty file.
std::string ProfileDocument::lineEnd() const {
  for (const Block& block : blocks_)
    if (!block.lines.empty()) return lineEndOf({block.lines.front()});
  return "\r\n";
}

std::string* ProfileDocument::lastLine() {
  for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block)
    if (!block->lines.empty()) return &block->lines.back();
  return nullptr;
}

bool ProfileDocument::write(const std::string& section, const std::string& key,
                            const std::string& value) {
  if (!acceptableEntry(section, key, value)) return false;
  if (blocks_.empty()) blocks_.emplace_back();
  exists_ = true;
  const std::string eol = lineEnd();
  SectionIndex* index = this->section(foldGbkCase(section));
  if (index == nullptr) {
    if (std::string* last = lastLine()) ensureLineEnd(*last, eol);
    Block block{{"[" + section + "]" + eol, key + "=" + value + eol}};
    std::string name;
    parseSection(block.lines.front(), name);
    firstBlock_.emplace(name, blocks_.size());
    indexes_.erase(name);
    blocks_.push_back(std::move(block));
    return true;
  }
  std::vector<std::string>& lines = blocks_[index->block].lines;
  auto found = index->keys.find(foldGbkCase(key));
  if (found != index->keys.end()) {
    std::string& line = lines[found->second];
    line = key + "=" + value + lineEndOfLine(line, eol);
    return true;
  }
  ensureLineEnd(lines[index->lastContentLine], eol);
  const std::size_t at = index->lastContentLine + 1;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), key + "=" + value + eol);
  indexLine(*index, at);
  return true;
}

std::string ProfileDocument::content() const {
  std::size_t size = 0;
  for (const Block& block : blocks_)
    for (const std::string& line : block.lines) size += line.size();
  std::string out;
  out.reserve(size);
  for (const Block& block : blocks_)
    for (const std::string& line : block.lines) out += line;
  return out;
}

bool ProfileDocument::save(const std::string& path) const {
  if (exists_) return replaceWholeFile(path, content());
  return removeFile(path) || fileSize(path) < 0;
}

}  // namespace platform
