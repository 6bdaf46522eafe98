// Helpers of the graph tests: failure messages from either failure path.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "hostrt/Value.h"
#include "support/InProcessNative.h"

namespace graphtest {

using testhost::failureOf;

}  // namespace graphtest
