#pragma once
// Colour multipliers and offsets (offsets in 0..255 units), applied to an
// object and everything under it.

namespace nme {

class ColorTransform {
 public:
  double redMultiplier = 1, greenMultiplier = 1, blueMultiplier = 1, alphaMultiplier = 1;
  double redOffset = 0, greenOffset = 0, blueOffset = 0, alphaOffset = 0;

  ColorTransform(double r = 1, double g = 1, double b = 1, double a = 1, double ro = 0, double go = 0,
                 double bo = 0, double ao = 0)
      : redMultiplier(r), greenMultiplier(g), blueMultiplier(b), alphaMultiplier(a),
        redOffset(ro), greenOffset(go), blueOffset(bo), alphaOffset(ao) {}

  // In place: the result applies `inner` first, then this transform.
  ColorTransform& concat(const ColorTransform& inner) {
    redOffset += redMultiplier * inner.redOffset;
    greenOffset += greenMultiplier * inner.greenOffset;
    blueOffset += blueMultiplier * inner.blueOffset;
    alphaOffset += alphaMultiplier * inner.alphaOffset;
    redMultiplier *= inner.redMultiplier;
    greenMultiplier *= inner.greenMultiplier;
    blueMultiplier *= inner.blueMultiplier;
    alphaMultiplier *= inner.alphaMultiplier;
    return *this;
  }
  bool isIdentity() const {
    return redMultiplier == 1 && greenMultiplier == 1 && blueMultiplier == 1 && alphaMultiplier == 1 &&
           redOffset == 0 && greenOffset == 0 && blueOffset == 0 && alphaOffset == 0;
  }
  bool operator==(const ColorTransform&) const = default;
};

}  // namespace nme
