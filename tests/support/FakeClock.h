#pragma once
// The kit's timer reading a time the test moves by hand (`fakeNow()`):
// `useFakeClock` sets it and hands it to the timer, `useRealClock` puts the
// steady clock back.

#include "platform/nme/Sys.h"

namespace testsupport {

inline double& fakeNow() {
  static double now = 0;
  return now;
}

inline void useFakeClock(double start) {
  fakeNow() = start;
  nme::Timer::setClock([] { return fakeNow(); });
}

inline void useRealClock() { nme::Timer::setClock(nullptr); }

}  // namespace testsupport
