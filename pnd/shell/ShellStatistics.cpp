// How long each image was open before it was tagged: plain lines on the
// standard output after each tag-and-go-next.

#include <cmath>
#include <numeric>

#include "platform/nme/Number.h"
#include "platform/nme/Sys.h"
#include "pnd/labels/Data.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

namespace {
// An image open this long or longer was not being tagged: it is left out.
constexpr double kIgnoredAfter = 100;
constexpr size_t kWindow = 5;

double mean(std::vector<double>::const_iterator first, std::vector<double>::const_iterator last) {
  return std::accumulate(first, last, 0.0) / double(last - first);
}

std::string twoDigits(long long v) { return (v < 10 ? "0" : "") + std::to_string(v); }
}  // namespace

void PendryApp::checkProjectTime() {
  const double t = nme::Timer::stamp() - loadTime;
  nme::Sys::println("Frame time :" + nme::formatNumber(t));
  if (t >= kIgnoredAfter) return;
  int n = 0, done = 0;
  if (dataset) {
    for (const auto& source : dataset->getSourceList()) {
      ++n;
      const int status = source->get_status();
      if (status == Data::StatusGood || status == Data::StatusBad) ++done;
    }
  }
  // A dataset without sources (an image opened on its own) is 0% done.
  const double percent = n == 0 ? 0 : double(done) * 100 / double(n);
  nme::Sys::println("Done " + std::to_string(done) + "/" + std::to_string(n) + " = " + nme::formatNumber(percent) +
                    "%");
  frameTimes.push_back(t);
  nme::Sys::println("Frame avg :" + fmtSeconds(mean(frameTimes.begin(), frameTimes.end())));
  const double window = mean(frameTimes.end() - long(std::min(kWindow, frameTimes.size())), frameTimes.end());
  nme::Sys::println("Frame window:" + fmtSeconds(window));
  nme::Sys::println("Eta :" + fmtEta(window * (n - done)));
}

std::string PendryApp::fmtSeconds(double seconds) { return nme::formatNumber(std::trunc(seconds * 10) * 0.1); }

std::string PendryApp::fmtEta(double seconds) {
  const long long s = static_cast<long long>(std::trunc(seconds));
  const long long m = s / 60, h = m / 60;
  return std::to_string(h) + ":" + twoDigits(m % 60) + ":" + twoDigits(s % 60);
}

}  // namespace pnd
