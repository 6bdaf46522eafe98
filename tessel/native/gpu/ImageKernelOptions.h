// The build options of the OpenCL image layers' kernels, one function per
// kernel, each the exact text handed to makeKernel (which appends the
// define name).  Tests compile the programs with every text these give.
#pragma once

#include <cstdint>
#include <string>

namespace tessel {

// " -DIN_FORMAT=%d %s -DOUT_FORMAT=%d -DYUV_TRANS=%d".
std::string inputTransformOptions(int32_t inputFormat, bool byteOutput, int32_t outputFormat, int32_t yuvTransform);
// " -DIN_UINT8 " for byte frames, else empty.
std::string outputFilterOptions(bool byteFrames);
// " %s -D%c_FILTER -DHARDNESS=%ff": the hardness printed as a double with
// six decimals.
std::string outputUpdateOptions(bool byteFrames, bool horizontal, float hardness);
// " -DIN_UINT8 ", " -DALPHA_WEIGHT ", " -DYUV_SPACE " (mode 2), each when it
// applies, in that order.
std::string changeDetectorOptions(bool byteFrames, bool masked, int32_t mode);
// " -DRGB_IN" (format 3) or " -DBGRX_IN" (7), " -DBGRA", " -DNV12" (2 and
// 6), " -DDIFFERENT_SIZES".
std::string compositorOptions(int32_t format, bool bgra, bool different);
// " -DRGB_IN" (format 3), " -DPIX_SIZE=4" (7) or " -DPIX_SIZE=3",
// " -DDIFFERENT_SIZES".
std::string alphaCombineOptions(int32_t format, bool different);
// " -DCOL_SPACE=%d", then " -DPIX_SIZE=4" for frames of format 7 in colour
// space 4 and " -DWITH_OPTIONAL" when the optional input is given.
std::string overlayOptions(int32_t colourSpace, int32_t format, bool withOptional);
// "%s -DDIST=%d -DELEMENTS=%d" with " -DDIFFERENT_SIZES" or an empty text,
// then " -DPIX_SIZE=%d" when a frame pixel has more bytes than the blurred
// channels (format 7's ignored fourth byte).
std::string blurOptions(bool different, int32_t radius, int32_t channels, int32_t pixelBytes);
// " -DDIST=%d -DELEMENTS=%d".
std::string backgroundBlurOptions(int32_t radius, int32_t channels);

}  // namespace tessel
