// Shared by the three convolution programs (prepended to each): element
// types, the activation functions and the store of one output value.
//
// Definitions read here:
//   FP16_BUFFERS      the network's tensors are half precision
//   TQX_FP16_WEIGHTS  weights and bias are half precision
//   INPUT_UINT8       the input tensor holds bytes (their values are read)
//   ACTIVATION(x), DestType   the activation of a float sum, the output type

#if defined(FP16_BUFFERS) || defined(TQX_FP16_WEIGHTS)
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
// The half-precision activation texts compare a float sum with a half
// constant; the float comparison is the one meant.
float __attribute__((overloadable)) fmax(float a, half b) { return fmax(a, (float)b); }
#endif

// Half weights and bias with TQX_FP16_WEIGHTS, and for the plain direct
// variants whenever the buffers are half precision.
#if defined(TQX_FP16_WEIGHTS) || \
    (defined(FP16_BUFFERS) && (defined(CONV2D_3x3) || defined(CONV2D_1x1) || defined(CONV2D_SIMPLE)))
typedef half WType;
#else
typedef float WType;
#endif

#if defined(INPUT_UINT8)
typedef uchar InType;
#elif defined(FP16_BUFFERS)
typedef half InType;
#else
typedef float InType;
#endif

#if defined(SMDNN_SUBGROUP_INTEL)
#pragma OPENCL EXTENSION cl_intel_subgroups : enable
#if defined(TQX_FP16_WEIGHTS) || defined(FP16_BUFFERS)
#pragma OPENCL EXTENSION cl_intel_subgroups_short : enable
#endif
#endif

// The logistic function and swish, in single precision.
float sigmoid(float x) { return 1.0f / (1.0f + exp(-x)); }
float swish(float x) { return x / (1.0f + exp(-x)); }

// Logits to an 8-bit alpha: (x + 2.5) * 51 rounded to nearest (ties to
// even), clamped to 0..255, NaN giving 0.
uchar logitsToAlpha(float x) { return convert_uchar_sat_rte((x + 2.5f) * 51.0f); }

// One activated output value.
#define STORE_ACTIVATED(place, sumValue) \
  do {                                   \
    float x_ = (sumValue);               \
    (place) = (DestType)(ACTIVATION(x_)); \
  } while (0)

// The value 0 stored without activation (a 1x1 output outside the image).
#define STORE_ZERO(place) ((place) = (DestType)0)
