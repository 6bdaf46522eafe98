// An independent scalar reference for the element-wise binary operations,
// written from the rule tables alone: run-time types, no templates, no use
// of the library's conversion helpers.  The kernels are tested against it.
//
// Values are handled as raw element bytes.  Integers are carried as their
// 64-bit sign- or zero-extension, floating values as double (every Float16
// and Float32 value is exact there).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "tessel/native/core/Half.h"
#include "tessel/native/core/TensorType.h"

namespace ewref {

using tessel::TensorType;

enum class Op { Add, AddWeighted, AddTo, AddWeightedTo, Div, DivTo, MaxOf, MaxOfTo, Mult, MultTo };
constexpr Op kAllOps[] = {Op::Add, Op::AddWeighted, Op::AddTo, Op::AddWeightedTo, Op::Div,
                          Op::DivTo, Op::MaxOf, Op::MaxOfTo, Op::Mult, Op::MultTo};
constexpr TensorType kAllTypes[] = {TensorType::s8,  TensorType::u8,  TensorType::s16, TensorType::u16,
                                    TensorType::s32, TensorType::u32, TensorType::f32, TensorType::f64,
                                    TensorType::f16, TensorType::s64, TensorType::u64};

inline const char* opName(Op op) {
  static const char* names[] = {"Add", "AddWeighted", "AddTo", "AddWeightedTo", "Div",
                                "DivTo", "MaxOf", "MaxOfTo", "Mult", "MultTo"};
  return names[static_cast<int>(op)];
}
inline bool inPlace(Op op) {
  return op == Op::Add || op == Op::AddWeighted || op == Op::Div || op == Op::MaxOf || op == Op::Mult;
}

inline int bitsOf(TensorType t) { return static_cast<int>(t) & 0xFF; }
inline int bytesOf(TensorType t) { return bitsOf(t) / 8; }
inline bool isSigned(TensorType t) { return (static_cast<int>(t) >> 24) == 1; }
inline bool isUnsigned(TensorType t) { return (static_cast<int>(t) >> 24) == 2; }
inline bool isFloat(TensorType t) { return (static_cast<int>(t) >> 24) == 4; }
inline bool isInt(TensorType t) { return !isFloat(t); }

// Output element type of an operation.
inline TensorType outputType(Op op, TensorType dst) {
  if (inPlace(op) || op == Op::MaxOfTo) return dst;
  return TensorType::f32;
}

// A value as read or computed: `i` holds the 64-bit pattern of an integer,
// `f` a floating value.
struct Val {
  bool isFloat = false;
  bool isUnsigned = false;  // how `i` counts (meaningful for integers)
  uint64_t i = 0;
  double f = 0;
};

inline Val readElement(TensorType t, const void* p) {
  Val v;
  switch (bytesOf(t)) {
    case 1: {
      uint8_t b;
      std::memcpy(&b, p, 1);
      v.i = isSigned(t) ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(b))) : b;
      break;
    }
    case 2: {
      uint16_t b;
      std::memcpy(&b, p, 2);
      if (t == TensorType::f16) {
        v.isFloat = true;
        v.f = tessel::halfToFloat(b);
        return v;
      }
      v.i = isSigned(t) ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(b))) : b;
      break;
    }
    case 4: {
      uint32_t b;
      std::memcpy(&b, p, 4);
      if (t == TensorType::f32) {
        float f;
        std::memcpy(&f, p, 4);
        v.isFloat = true;
        v.f = f;
        return v;
      }
      v.i = isSigned(t) ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(b))) : b;
      break;
    }
    default: {
      if (t == TensorType::f64) {
        v.isFloat = true;
        std::memcpy(&v.f, p, 8);
        return v;
      }
      std::memcpy(&v.i, p, 8);
    }
  }
  v.isUnsigned = isUnsigned(t);
  return v;
}

// ---- computation types -------------------------------------------------

enum class CT { I32, U32, I64, U64, F32, F64 };

// The table of computation types, row = first operand, column = second.
inline CT computationType(TensorType d, TensorType s) {
  auto column = [](TensorType t) {
    switch (t) {
      case TensorType::u32: return 1;
      case TensorType::s64: return 2;
      case TensorType::u64: return 3;
      case TensorType::f16:
      case TensorType::f32: return 4;
      case TensorType::f64: return 5;
      default: return 0;  // s8, u8, s16, u16, s32
    }
  };
  static const CT table[6][6] = {
      /* small */ {CT::I32, CT::U32, CT::I64, CT::U64, CT::F32, CT::F64},
      /* u32   */ {CT::U32, CT::U32, CT::I64, CT::U64, CT::F32, CT::F64},
      /* s64   */ {CT::I64, CT::I64, CT::I64, CT::U64, CT::F32, CT::F64},
      /* u64   */ {CT::U64, CT::U64, CT::U64, CT::U64, CT::F32, CT::F64},
      /* f16/32*/ {CT::F32, CT::F32, CT::F32, CT::F32, CT::F32, CT::F64},
      /* f64   */ {CT::F64, CT::F64, CT::F64, CT::F64, CT::F64, CT::F64},
  };
  return table[column(d)][column(s)];
}

inline bool ctIsFloat(CT c) { return c == CT::F32 || c == CT::F64; }
inline int ctBits(CT c) { return (c == CT::I32 || c == CT::U32) ? 32 : 64; }
inline bool ctSigned(CT c) { return c == CT::I32 || c == CT::I64; }

inline uint64_t maskTo(uint64_t v, int bits) { return bits == 64 ? v : (v & ((uint64_t{1} << bits) - 1)); }
inline int64_t signedOf(uint64_t v, int bits) {
  if (bits == 64) return static_cast<int64_t>(v);
  const uint64_t sign = uint64_t{1} << (bits - 1);
  return static_cast<int64_t>((v ^ sign) - sign);
}

// The exact integer value of an integer Val, as a float type.
inline float intToFloat(const Val& v) {
  return v.isUnsigned ? static_cast<float>(v.i) : static_cast<float>(static_cast<int64_t>(v.i));
}
inline double intToDouble(const Val& v) {
  return v.isUnsigned ? static_cast<double>(v.i) : static_cast<double>(static_cast<int64_t>(v.i));
}
inline float toSingle(const Val& v) { return v.isFloat ? static_cast<float>(v.f) : intToFloat(v); }
inline double toDouble(const Val& v) { return v.isFloat ? v.f : intToDouble(v); }

// A value converted into computation type c.
inline Val toCT(const Val& v, CT c) {
  Val r;
  if (c == CT::F32) {
    r.isFloat = true;
    r.f = toSingle(v);  // a Float64 operand never meets single precision
  } else if (c == CT::F64) {
    r.isFloat = true;
    r.f = toDouble(v);
  } else {
    r.isUnsigned = !ctSigned(c);
    r.i = maskTo(v.i, ctBits(c));  // bits of the extension, taken in T
    if (ctSigned(c)) r.i = static_cast<uint64_t>(signedOf(r.i, ctBits(c)));
  }
  return r;
}

enum class Arith { Add, Mult, Div };

inline Val arith(Arith a, const Val& x, const Val& y, CT c) {
  Val r;
  if (c == CT::F32) {
    const float fx = static_cast<float>(x.f), fy = static_cast<float>(y.f);
    volatile float out = a == Arith::Add ? fx + fy : a == Arith::Mult ? fx * fy : fx / fy;
    r.isFloat = true;
    r.f = out;
    return r;
  }
  if (c == CT::F64) {
    r.isFloat = true;
    r.f = a == Arith::Add ? x.f + y.f : a == Arith::Mult ? x.f * y.f : x.f / y.f;
    return r;
  }
  const int bits = ctBits(c);
  r.isUnsigned = !ctSigned(c);
  uint64_t out;
  if (a == Arith::Add) {
    out = x.i + y.i;
  } else if (a == Arith::Mult) {
    out = x.i * y.i;
  } else if (maskTo(y.i, bits) == 0) {
    out = 0;  // defined: x / 0 gives 0
  } else if (ctSigned(c)) {
    const int64_t sx = signedOf(maskTo(x.i, bits), bits), sy = signedOf(maskTo(y.i, bits), bits);
    const int64_t minimum = bits == 64 ? INT64_MIN : INT32_MIN;
    out = (sx == minimum && sy == -1) ? static_cast<uint64_t>(sx) : static_cast<uint64_t>(sx / sy);
  } else {
    out = maskTo(x.i, bits) / maskTo(y.i, bits);
  }
  out = maskTo(out, bits);
  r.i = ctSigned(c) ? static_cast<uint64_t>(signedOf(out, bits)) : out;
  return r;
}

// ---- storing -----------------------------------------------------------

// Truncation toward zero; a truncation outside [lo, hi) and NaN give
// `outside`, the most negative value of the intermediate.
inline int64_t truncInto(double v, double lo, double hi, int64_t outside) {
  const double t = std::trunc(v);
  if (!(t >= lo && t < hi)) return outside;
  return static_cast<int64_t>(t);
}

inline void writeBits(void* p, uint64_t bits, int bytes) {
  switch (bytes) {
    case 1: { uint8_t b = static_cast<uint8_t>(bits); std::memcpy(p, &b, 1); break; }
    case 2: { uint16_t b = static_cast<uint16_t>(bits); std::memcpy(p, &b, 2); break; }
    case 4: { uint32_t b = static_cast<uint32_t>(bits); std::memcpy(p, &b, 4); break; }
    default: std::memcpy(p, &bits, 8);
  }
}

// The store rule: value v into an element of type d at p.
inline void store(const Val& v, TensorType d, void* p) {
  if (d == TensorType::f64) {
    double r = toDouble(v);
    std::memcpy(p, &r, 8);
  } else if (d == TensorType::f32) {
    float r = toSingle(v);
    std::memcpy(p, &r, 4);
  } else if (d == TensorType::f16) {
    uint16_t h = tessel::floatToHalf(toSingle(v));
    std::memcpy(p, &h, 2);
  } else if (!v.isFloat) {
    writeBits(p, v.i, bytesOf(d));  // low bits
  } else {
    const double two31 = 2147483648.0, two63 = 9223372036854775808.0, two64 = 18446744073709551616.0;
    const int bytes = bytesOf(d);
    if (bytes <= 2 || d == TensorType::s32) {
      writeBits(p, static_cast<uint64_t>(truncInto(v.f, -two31, two31, INT32_MIN)), bytes);
    } else if (d == TensorType::u32 || d == TensorType::s64) {
      writeBits(p, static_cast<uint64_t>(truncInto(v.f, -two63, two63, INT64_MIN)), bytes);
    } else {  // u64
      uint64_t bits;
      if (v.f >= two63) {
        bits = v.f < two64 ? static_cast<uint64_t>(std::trunc(v.f - two63)) + (uint64_t{1} << 63) : uint64_t{1} << 63;
      } else {
        bits = static_cast<uint64_t>(truncInto(v.f, -two63, two63, INT64_MIN));
      }
      writeBits(p, bits, 8);
    }
  }
}

// "y > x" with the usual ordered semantics.
inline bool greater(const Val& y, const Val& x) {
  if (y.isFloat) return y.f > x.f;
  if (y.isUnsigned) return y.i > x.i;
  return static_cast<int64_t>(y.i) > static_cast<int64_t>(x.i);
}

// One pair.  `result` receives an element of outputType(op, d); for MaxOf it
// must hold x on entry (it is written only when y wins).
inline void oracle(Op op, TensorType d, TensorType s, const void* xp, const void* yp, double w1, double w2,
                   void* result) {
  const Val x = readElement(d, xp), y = readElement(s, yp);
  const CT c = computationType(d, s);
  auto arithOf = [](Op o) {
    if (o == Op::Add || o == Op::AddTo) return Arith::Add;
    if (o == Op::Mult || o == Op::MultTo) return Arith::Mult;
    return Arith::Div;
  };
  switch (op) {
    case Op::Add:
    case Op::Div:
    case Op::Mult:
      if (d == TensorType::f16) {
        Val xs, ys;
        xs.isFloat = ys.isFloat = true;
        xs.f = x.f;
        ys.f = toSingle(y);  // a Float64 y is rounded to single first
        store(arith(arithOf(op), xs, ys, CT::F32), d, result);
      } else {
        store(arith(arithOf(op), toCT(x, c), toCT(y, c), c), d, result);
      }
      return;
    case Op::AddTo:
    case Op::DivTo:
    case Op::MultTo:
      store(arith(arithOf(op), toCT(x, c), toCT(y, c), c), TensorType::f32, result);
      return;
    case Op::AddWeighted: {
      volatile double p1 = toDouble(x) * w1;
      volatile double p2 = toDouble(y) * w2;
      Val r;
      r.isFloat = true;
      r.f = p1 + p2;
      store(r, d, result);
      return;
    }
    case Op::AddWeightedTo: {
      const float f1 = static_cast<float>(w1), f2 = static_cast<float>(w2);
      const bool xDouble = d == TensorType::f64, yDouble = s == TensorType::f64;
      volatile double p1 = xDouble ? x.f * static_cast<double>(f1) : static_cast<double>(toSingle(x) * f1);
      volatile double p2 = yDouble ? y.f * static_cast<double>(f2) : static_cast<double>(toSingle(y) * f2);
      float r;
      if (xDouble || yDouble) r = static_cast<float>(p1 + p2);
      else r = static_cast<float>(p1) + static_cast<float>(p2);
      std::memcpy(result, &r, 4);
      return;
    }
    case Op::MaxOf:
      if (greater(toCT(y, c), toCT(x, c))) {
        if (d == s) std::memcpy(result, yp, bytesOf(d));
        else store(y, d, result);
      }
      return;
    case Op::MaxOfTo: {
      unsigned char yd[8];
      if (d == s) {
        std::memcpy(yd, yp, bytesOf(d));
      } else if (d == TensorType::f32 && s == TensorType::f16) {
        // The widened half itself, bit for bit: a signalling NaN stays
        // signalling (a trip through double would quiet it).
        uint16_t h;
        std::memcpy(&h, yp, 2);
        const float f = tessel::halfToFloat(h);
        std::memcpy(yd, &f, 4);
      } else if (d == TensorType::f16 && s == TensorType::f32) {
        // Likewise the float narrowed as it is, NaN payload included.
        float f;
        std::memcpy(&f, yp, 4);
        const uint16_t h = tessel::floatToHalf(f);
        std::memcpy(yd, &h, 2);
      } else {
        store(y, d, yd);
      }
      const Val yv = readElement(d, yd);
      std::memcpy(result, greater(x, yv) ? xp : static_cast<const void*>(yd), bytesOf(d));
      return;
    }
  }
  throw std::logic_error("unknown operation");
}

// Whether `got` is an acceptable result where the reference gives `want`:
// the same bits, or, for arithmetic into a floating element, any NaN where
// the reference has a NaN (which operand's payload an operation on two NaNs
// passes on is not fixed).  The maximum operations only select, so their
// NaNs must match bit for bit.
inline bool sameResult(Op op, TensorType outType, const void* want, const void* got) {
  const int n = bytesOf(outType);
  if (std::memcmp(want, got, static_cast<size_t>(n)) == 0) return true;
  if (!isFloat(outType) || op == Op::MaxOf || op == Op::MaxOfTo) return false;
  return std::isnan(readElement(outType, want).f) && std::isnan(readElement(outType, got).f);
}

}  // namespace ewref
