#pragma once
// Controls of the ID-card reader double (libsdtapi.so), shared with the
// tests that dlopen it to script it.

extern "C" {

// One card laid on the reader. The reader reports reportedTextLength and
// reportedPhotoLength (negative: the real lengths) and copies the real
// bytes only.
struct SdtDoubleDocument {
  const unsigned char* text;
  unsigned int textLength;
  int reportedTextLength;
  const unsigned char* photo;
  unsigned int photoLength;
  int reportedPhotoLength;
  const unsigned char* app;  // the new-application text
  unsigned int appLength;
  int appResult;     // what SDT_ReadNewAppMsg returns
  int findAttempts;  // SDT_StartFindIDCard calls until the card is found
};

using SdtDoubleResetFn = void (*)();
using SdtDoubleSetPortFn = void (*)(int port, int opens, int samOk);
using SdtDoubleAddDocumentFn = void (*)(const SdtDoubleDocument* document);
using SdtDoubleCallLogFn = int (*)(char* buffer, int size);
using SdtDoubleOpenPortsFn = int (*)();
}

// Codes the double answers besides 144 and 159.
constexpr int kSdtDoubleNoCard = 128;
constexpr int kSdtDoubleNotSelected = 129;
constexpr int kSdtDoubleOpenFailed = 1;
constexpr int kSdtDoubleNoSam = 2;
constexpr int kSdtDoubleReadFailed = 65;
