// What the OpenCL image layers know of the image format codes: the planes
// a frame of a code brings, the channels of a transform output of a code,
// its order class (which frames may pass through unconverted), and which
// input transforms the device offers at all.
#pragma once

#include <cstdint>

namespace tessel {

struct ImageFormatInfo {
  int32_t inputPlanes;     // planes of an input frame
  int32_t outputChannels;  // channels of a byte output (a chroma output besides for 2 and 6)
  int32_t orderClass;      // -1: never passes through
};

// The row of `code`; unknown codes: one plane, no channels, no order class.
ImageFormatInfo imageFormatInfo(int32_t code);

// Input formats with chroma at half width (2, 4, 5, 6, 8) and at half height
// too (2, 5, 6): their frames need an even width, respectively height.
bool chromaHalvesWidth(int32_t code);
bool chromaHalvesHeight(int32_t code);

// Whether the device input transform takes frames of `inputFormat` into a
// `width` x `height` output of `outputFormat` (byte output) or of Float32
// R, G, B: the combinations whose per-pixel rule it computes.  The others
// stay with the processor form, which decides them (channels-first
// outputs, sizes below 1 and odd sizes of the chroma outputs among them).
bool deviceTransformOffered(int32_t inputFormat, int32_t width, int32_t height, int32_t outputFormat,
                            bool byteOutput, bool planar);

// A packed frame of `inputFormat` that is already the byte output of
// `outputFormat` (tight rows of the output's size checked by the caller).
bool packedFramePassesThrough(int32_t inputFormat, int32_t outputFormat);

}  // namespace tessel
