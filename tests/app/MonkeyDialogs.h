/*
 * Stands in for the user at file dialogs by drawing each answer from the caller's random
 * generator. A request goes through a choice by dialog kind, which reads the two folders as they
 * are at that moment, so files written earlier in a run can be picked later. The answer is logged,
 * its title noted, and then handed to the callback before the call returns. Generator and log are
 * held by reference and must outlive the object.
 */
#pragma once
// The random user's file dialogs (tests/app/Monkey_test.cpp).

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/nme/FileDialogs.h"

namespace apptest {
namespace monkey {

namespace fs = std::filesystem;

// Answers every file dialog inside the test's folders: a folder dialog
// with the photographs' folder (or the empty output folder), an open
// dialog with a file of the filter's kind found there, a save dialog with
// a fresh (or an earlier) name in the output folder; now and then Cancel.
class MonkeyDialogs : public nme::FileDialogProvider {
 public:
  // Each draw here also advances the caller's generator, so an added or removed draw shifts all
  // later events of a seed.
  MonkeyDialogs(std::mt19937& rng, std::string photos, std::string outputs, std::vector<std::string>& log)
      : rng_(rng), photos_(std::move(photos)), outputs_(std::move(outputs)), log_(log) {}

  std::set<std::string> titles;
  bool show(const nme::FileDialogRequest& r, std::function<void(nme::FileDialogAnswer)> onResult) override {
    const nme::FileDialogAnswer answer = choose(r);
    std::string said = answer ? (answer->empty() ? "[]" : answer->front()) : "Cancel";
    // Logged before the callback runs, so the log already names the answer if the callback fails.
    log_.push_back("  dialog \"" + r.title + "\" filter \"" + r.filter + "\" -> " + said);
    titles.insert("file: " + r.title);
    onResult(answer);
    return true;
  }

 private:
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // Takes the patterns after the first bar: "Images|*.png;*.jpg" gives .png and .jpg. A filter
  // without a bar, or with only "*.*", gives an empty list, which filesWith takes as no
  // restriction.
  static std::vector<std::string> extensions(const std::string& filter) {
    std::vector<std::string> out;
    const auto bar = filter.find('|');
    std::string patterns = bar == std::string::npos ? "" : filter.substr(bar + 1);
    std::istringstream in(patterns);
    for (std::string p; std::getline(in, p, ';');) {
      const auto dot = p.rfind('.');
      if (dot != std::string::npos && p.substr(dot) != ".*") out.push_back(p.substr(dot));
    }
    return out;
  }
  std::vector<std::string> filesWith(const std::vector<std::string>& exts) const {
    std::vector<std::string> out;
    for (const std::string& root : {photos_, outputs_})
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (exts.empty() || std::find(exts.begin(), exts.end(), ext) != exts.end()) out.push_back(e.path().string());
      }
    // Directory iteration order is unspecified; sorting keeps it from deciding which file a draw
    // picks.
    std::sort(out.begin(), out.end());
    return out;
  }
  nme::FileDialogAnswer choose(const nme::FileDialogRequest& r) {
    using Kind = nme::FileDialogRequest::Kind;
    if (below(6) == 0) return std::nullopt;
    switch (r.kind) {
      case Kind::Folder: return std::vector<std::string>{below(5) == 0 ? outputs_ : photos_};
      case Kind::Images: {
        std::vector<std::string> all = filesWith({".png", ".jpg"}), some;
        for (const auto& f : all)
          if (below(2) == 0) some.push_back(f);
        // When no file is drawn the answer is Cancel, not an empty list.
        if (some.empty()) return std::nullopt;
        return some;
      }
      case Kind::Open: {
        const auto files = filesWith(extensions(r.filter));
        if (files.empty()) return std::nullopt;
        return std::vector<std::string>{files[size_t(below(int(files.size())))]};
      }
      case Kind::Save: {
        const auto exts = extensions(r.filter);
        const std::string ext = exts.empty() ? "" : exts.front();
        // Only out0 to out2 exist as names, so repeated saves soon meet an earlier file.
        return std::vector<std::string>{outputs_ + "/out" + std::to_string(below(3)) + ext};
      }
    }
    return std::nullopt;
  }
  std::mt19937& rng_;
  std::string photos_, outputs_;
  std::vector<std::string>& log_;
};

}  // namespace monkey
}  // namespace apptest
