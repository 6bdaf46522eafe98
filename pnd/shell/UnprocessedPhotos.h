#pragma once
// The photographs whose job failed in one batch run (unreadable, damaged,
// no frame found), named to the user once the run has ended.  Jobs run on
// the run's workers, so the record takes names from any thread.

#include <mutex>
#include <string>
#include <vector>

namespace pnd {

class SourceInfo;

class UnprocessedPhotos {
 public:
  void add(const std::string& name);
  // How the message names a photograph: its file as the dataset records it
  // below the dataset's folder ("Volk 2/Rahmen 1.jpg"), so photographs of
  // one name in several folders stay apart; the source's name for one
  // recorded by an absolute path or without an image name.
  static std::string nameOf(const SourceInfo& source);
  // "N photographs could not be processed: a, b, c", the first few named
  // and the rest counted; empty when every job ran.
  std::string message() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> names_;
};

}  // namespace pnd
