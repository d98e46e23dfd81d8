/*
 * Gives tests a scratch folder that lives as long as its object, and helpers that move whole files
 * in and out as byte strings. Files are opened in binary mode, so line ends arrive exactly as they
 * were written.
 */
#pragma once
// Small file helpers shared by the utility tests.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testfiles {

// A fresh folder under /tmp, removed when the object ends.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/tavok-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made ? made : "/tmp";
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Not copyable, since each copy's destructor would remove the same folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A u8"" literal as a byte text.
inline std::string u8s(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// A file that cannot be opened reads as an empty text, the same as an empty file.
inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// A final line end adds no empty line, but blank lines inside count: "a\n\nb\n" gives "a", "",
// "b". A '\r' stays on its line.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace testfiles
