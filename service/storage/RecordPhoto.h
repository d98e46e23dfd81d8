#pragma once
#include <cstddef>
#include <string>

#include "service/storage/RecordPhotoFolder.h"

namespace tavok {

// The photo file's settings ([data] parse-image and convert-image).
struct PhotoSettings {
  bool parseImage = true;    // false: the raw .wlt file
  bool convertImage = true;  // a .bmp is stored as a JPEG made from it
};

// The longest photo stored; a larger file is stored as no photo.
inline constexpr std::size_t kLongestPhoto = 131072;

// The bytes of the record's photo: ".\img\<card>.bmp" (".wlt" without
// parse-image), or with convert-image the JPEG beside the bitmap, made once.
// "" when the file is missing, empty or larger than kLongestPhoto (one log
// line), and for a card number that is not a plain name of at most 18
// letters and digits, so no photo is ever read from another folder.
// The files are looked at in the folder as it was at its last refresh.
std::string recordPhoto(const std::string& cardNo, const PhotoSettings& settings,
                        RecordPhotoFolder& folder);

// Makes the JPEG of a bitmap when it does not exist yet, through a
// temporary file in the same folder renamed into place, so no reader ever
// sees half a file. False when the bitmap cannot be converted.
bool makeJpegOnce(const std::string& bmpPath, const std::string& jpegPath);

}  // namespace tavok
