/*
 * Builds the preprocessor defines that select a kernel's variant, purely from the arguments. Fixed
 * patterns go through one printf-style helper, while optional flags are appended one by one, each
 * with its own leading space so that the pieces can be joined in sequence. A setting that appears
 * in no text cannot change the built program.
 */
#include "tessel/native/gpu/ImageKernelOptions.h"

#include <cstdio>

#include "tessel/native/layers/ImageFormats.h"

namespace tessel {

namespace {
template <class... A>
std::string formatted(const char* pattern, A... values) {
  // snprintf cuts a text at 159 characters. The patterns used here stay below that even with the
  // widest numbers, but a longer pattern needs a larger buffer.
  char text[160];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}
}  // namespace

std::string inputTransformOptions(int32_t inputFormat, bool byteOutput, int32_t outputFormat, int32_t yuvTransform) {
  // Without byte output the %s is empty and two spaces remain, as in " -DIN_FORMAT=2
  // -DOUT_FORMAT=3 -DYUV_TRANS=0".
  return formatted(" -DIN_FORMAT=%d %s -DOUT_FORMAT=%d -DYUV_TRANS=%d", inputFormat, byteOutput ? "-DOUT_UINT8" : "",
                   outputFormat, yuvTransform);
}

std::string outputFilterOptions(bool byteFrames) { return byteFrames ? " -DIN_UINT8 " : ""; }

std::string outputUpdateOptions(bool byteFrames, bool horizontal, float hardness) {
  // The f after %f belongs to the text and makes the value a float literal in the kernel: 0.5
  // becomes 0.500000f.
  return formatted(" %s -D%c_FILTER -DHARDNESS=%ff", byteFrames ? "-DIN_UINT8" : "", horizontal ? 'X' : 'Y',
                   static_cast<double>(hardness));
}

std::string changeDetectorOptions(bool byteFrames, bool masked, int32_t mode) {
  std::string options;
  if (byteFrames) options += " -DIN_UINT8 ";
  if (masked) options += " -DALPHA_WEIGHT ";
  if (mode == 2) options += " -DYUV_SPACE ";
  return options;
}

std::string compositorOptions(int32_t format, bool bgra, bool different) {
  std::string options;
  if (format == FormatRgb) options += " -DRGB_IN";
  if (format == FormatBgrx) options += " -DBGRX_IN";
  if (bgra) options += " -DBGRA";
  if (format == FormatNv12 || format == FormatNv21) options += " -DNV12";
  if (different) options += " -DDIFFERENT_SIZES";
  return options;
}

std::string alphaCombineOptions(int32_t format, bool different) {
  std::string options;
  if (format == FormatRgb) options += " -DRGB_IN";
  options += format == FormatBgrx ? " -DPIX_SIZE=4" : " -DPIX_SIZE=3";
  if (different) options += " -DDIFFERENT_SIZES";
  return options;
}

std::string overlayOptions(int32_t colourSpace, int32_t format, bool withOptional) {
  std::string options = formatted(" -DCOL_SPACE=%d", colourSpace);
  if (colourSpace == 4 && format == FormatBgrx) options += " -DPIX_SIZE=4";
  if (withOptional) options += " -DWITH_OPTIONAL";
  return options;
}

std::string blurOptions(bool different, int32_t radius, int32_t channels, int32_t pixelBytes) {
  std::string text = formatted("%s -DDIST=%d -DELEMENTS=%d", different ? " -DDIFFERENT_SIZES" : "", radius, channels);
  // A BGRX frame with radius 5 gives " -DDIST=5 -DELEMENTS=3 -DPIX_SIZE=4"; with equal counts the
  // last define is left out.
  if (pixelBytes != channels) text += formatted(" -DPIX_SIZE=%d", pixelBytes);
  return text;
}

std::string backgroundBlurOptions(int32_t radius, int32_t channels) {
  return formatted(" -DDIST=%d -DELEMENTS=%d", radius, channels);
}

}  // namespace tessel
