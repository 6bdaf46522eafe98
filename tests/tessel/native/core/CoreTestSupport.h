// Helpers of the tensor core tests: failures raised to the host arrive as
// hostrt::HostException, native ones as std::exception.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "hostrt/Value.h"
#include "support/InProcessNative.h"

namespace coretest {

using testhost::failureOf;

}  // namespace coretest
