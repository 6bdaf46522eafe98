/*
 * Keeps the replaceable factory pointer in one atomic, so reading and swapping need no lock;
 * setting null restores createCpuConv2D.
 */
#include "tessel/native/graph/ConvolutionFactory.h"

#include <atomic>

namespace tessel {

namespace {
std::atomic<CpuConvolutionFactory> current{&createCpuConv2D};
}

CpuConvolutionFactory cpuConvolutionFactory() { return current.load(); }

CpuConvolutionFactory setCpuConvolutionFactory(CpuConvolutionFactory factory) {
  return current.exchange(factory ? factory : &createCpuConv2D);
}

}  // namespace tessel
