/*
 * Lays out an identity-card record at fixed byte offsets. idCardTextBlock starts from a block of
 * blanks, and the layout chosen by the document kind overwrites the fields through putField.
 * encodeIdCardFrame puts that block behind the header, then adds the photo, the extension and the
 * final zero byte.
 */
#include "IdCardRecord.h"

#include <algorithm>

namespace tavoksim {
namespace {

// Writes text into a blank-filled block at a byte offset, cut to the
// field's width in bytes.
void putField(Bytes& block, std::size_t offset, std::size_t width, std::u16string_view text) {
  // A UTF-16 unit takes two bytes, so a 30-byte field holds 15 units. Shorter text leaves the
  // blanks behind it in place.
  const std::size_t chars = std::min(text.size(), width / 2);
  for (std::size_t i = 0; i < chars; ++i) {
    block[offset + 2 * i] = static_cast<std::uint8_t>(text[i]);
    block[offset + 2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
}

void putKind(Bytes& block, char16_t letter) {
  putField(block, 248, 2, std::u16string_view(&letter, 1));
}

void fillResidentLayout(Bytes& block, const IdCardDocument& d, bool withNation,
                        std::size_t extraWidth) {
  putField(block, 0, 30, d.name);
  putField(block, 30, 2, std::u16string_view(&d.genderCode, 1));
  // Without a nation code, bytes 32 to 35 stay blank, so the fields behind them keep their
  // offsets.
  if (withNation) putField(block, 32, 4, d.nationCode);
  putField(block, 36, 16, d.birthDate);
  putField(block, 52, 70, d.address);
  putField(block, 122, 36, d.number);
  putField(block, 158, 30, d.authority);
  putField(block, 188, 16, d.validFrom);
  putField(block, 204, 16, d.validUntil);
  putField(block, 220, extraWidth, d.extra);
}

void fillForeignLayout(Bytes& block, const IdCardDocument& d) {
  putField(block, 0, 120, d.englishName);
  putField(block, 120, 2, std::u16string_view(&d.genderCode, 1));
  putField(block, 122, 30, d.number);
  putField(block, 152, 6, d.nationCode);
  putField(block, 158, 30, d.name);
  putField(block, 188, 16, d.validFrom);
  putField(block, 204, 16, d.validUntil);
  putField(block, 220, 16, d.birthDate);
}

}  // namespace

Bytes idCardTextBlock(const IdCardDocument& document) {
  Bytes block(kIdCardTextSize, 0);
  // A blank is 0x20 0x00 in little-endian order, so only the even offsets are set.
  for (std::size_t i = 0; i < block.size(); i += 2) block[i] = ' ';
  switch (document.kind) {
    case IdDocumentKind::Resident:
      // The further text stops before offset 248, where the kind letter sits.
      fillResidentLayout(block, document, true, 28);
      break;
    case IdDocumentKind::ResidencePermit:
      // The further text covers bytes 220 to 237, nine units, well before the kind letter at 248.
      fillResidentLayout(block, document, false, 18);
      putKind(block, u'J');
      break;
    case IdDocumentKind::ForeignPermanent:
      fillForeignLayout(block, document);
      putKind(block, u'I');
      break;
  }
  return block;
}

Bytes encodeIdCardFrame(const IdCardDocument& document, std::string_view extension) {
  // The zero fill also supplies each byte not written below, such as offset 1294 between the photo
  // (270 + 1024) and the extension.
  Bytes frame(kIdCardExtensionOffset, 0);
  frame[0] = frame[1] = frame[2] = 0xAA;
  const Bytes block = idCardTextBlock(document);
  std::copy(block.begin(), block.end(), frame.begin() + kIdCardTextOffset);
  Bytes photo = document.photo;
  if (photo.empty()) photo = {'W', 'L', 'f'};
  // The photo area has a fixed size: longer data are cut, shorter data are filled up with zeros.
  photo.resize(kIdCardPhotoSize, 0);
  std::copy(photo.begin(), photo.end(), frame.begin() + kIdCardPhotoOffset);
  append(frame, extension.substr(0, std::min(extension.size(), kIdCardExtensionMax)));
  frame.push_back(0);
  return frame;
}

}  // namespace tavoksim
