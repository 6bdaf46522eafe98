#pragma once
// The framework's fixed colour tables and colours for lists of things.
// Colours are 0xRRGGBB, or 0xAARRGGBB where an alpha byte is set.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pnd {

class CMap {
 public:
  // Green, cyan, red, magenta, blue, yellow, white.
  static const std::array<uint32_t, 7> graphCols;
  // The perceptually uniform maps (entry 0 the low end), generated into
  // CMapTables.cpp by tools/colourmaps/.
  static const std::array<uint32_t, 256> viridis;
  static const std::array<uint32_t, 256> plasma;
  static const std::array<uint32_t, 256> inferno;
  static const std::array<uint32_t, 256> magma;

  // n well-spread colours, colour 0 black, repeating after 256; empty for n <= 0.
  static std::vector<uint32_t> randPalette(int n);
  // viridis, opaque; made on the first call and shared afterwards.
  static const std::vector<uint32_t>& getDefault32Bit();
  // An opaque colour from the CRC-32 of the name's UTF-8 bytes.
  static uint32_t name2Col(std::string_view name);
  static std::vector<uint32_t> paletteFromName(const std::vector<std::string>& names);
};

}  // namespace pnd
