#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Builds identity-card text blocks and frames from field values: each field
// is written as UTF-16LE at its offset, the rest of the block is blanks.
struct IdField {
  std::size_t offset;
  std::u16string text;
};

inline std::vector<uint8_t> idTextBlock(const std::vector<IdField>& fields, char16_t kind = u' ') {
  std::vector<uint8_t> block(256);
  for (std::size_t i = 0; i < 256; i += 2) {
    block[i] = 0x20;
    block[i + 1] = 0;
  }
  auto put = [&](std::size_t offset, const std::u16string& text) {
    for (std::size_t i = 0; i < text.size() && offset + 2 * i + 1 < 256; ++i) {
      block[offset + 2 * i] = static_cast<uint8_t>(text[i]);
      block[offset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
  };
  for (const IdField& f : fields) put(f.offset, f.text);
  put(248, std::u16string(1, kind));
  return block;
}

// A photo that starts with WLf and has no long runs of equal bytes.
inline std::vector<uint8_t> idPhoto() {
  std::vector<uint8_t> photo(1024);
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<uint8_t>(i * 7 % 251);
  photo[0] = 'W';
  photo[1] = 'L';
  photo[2] = 'f';
  return photo;
}

// Header, block, photo, check byte, extension text and its NUL.
inline std::vector<uint8_t> idFrame(const std::vector<uint8_t>& block, const std::string& extension,
                                    const std::vector<uint8_t>& photo = idPhoto()) {
  std::vector<uint8_t> frame = {0xAA, 0xAA, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  frame.insert(frame.end(), block.begin(), block.end());
  frame.insert(frame.end(), photo.begin(), photo.end());
  frame.push_back(0x55);
  frame.insert(frame.end(), extension.begin(), extension.end());
  frame.push_back(0);
  return frame;
}

// A resident card with every field set.
inline std::vector<IdField> residentFields(const std::u16string& nation = u"01") {
  return {{0, u"张三"},
          {30, u"1"},
          {32, nation},
          {36, u"19900101"},
          {52, u"北京市东城区1号"},
          {122, u"11010519900101123X"},
          {158, u"北京市公安局"},
          {188, u"20200101"},
          {204, u"20300101"},
          {220, u""}};
}
