/*
 * Reads hole id, variation, tray id and depths out of an image file name by cutting it at
 * separators and taking the pieces by position. The constructor turns the options record into
 * plain fields. `group` then strips the extension, splits the text, drops leading parts, reads the
 * parts behind the hole id and joins what is left as the base. With the split "*" the separator
 * comes from the first name that gets as far as the split, so the order of calls matters.
 */
#include "pnd/dataset/Grouper.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "platform/nme/Number.h"

namespace pnd {

namespace {

// One piece of a name and the separator that followed it ("" for the last).
struct Part {
  std::string text;
  std::string sep;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Keeps empty pieces, so "A__1" cut at "_" gives "A", "" and "1", and positions count them. `sep`
// must not be empty: the search would match at the same place forever.
std::vector<std::string> splitText(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size())
    out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return out;
}

// Splits every part at each separator of `split` ("&" joins several) in turn.
std::vector<Part> splitParts(const std::string& text, const std::string& split) {
  std::vector<Part> parts{{text, ""}};
  if (split.empty()) return parts;
  for (const std::string& sep : splitText(split, "&")) {
    if (sep.empty()) continue;  // an empty separator splits nothing
    std::vector<Part> next;
    for (const Part& p : parts) {
      std::vector<std::string> pieces = splitText(p.text, sep);
      // The last piece inherits the separator behind the whole part, so text and separators still
      // join to the original. "A_1-2" with "_&-" ends as A with "_", 1 with "-" and 2 with "".
      for (size_t i = 0; i < pieces.size(); ++i)
        next.push_back({pieces[i], i + 1 < pieces.size() ? sep : p.sep});
    }
    parts = std::move(next);
  }
  return parts;
}

std::optional<std::string> exactWetDry(const std::string& s) {
  for (const char* w : {"w", "W", "wet", "Wet", "WET"})
    if (s == w) return "wet";
  for (const char* d : {"d", "D", "dry", "Dry", "DRY"})
    if (s == d) return "dry";
  return std::nullopt;
}

// A marker at the end, else at the start, of a part; removes it.
std::optional<std::string> takeWetDryMarker(std::string& s) {
  if (s.empty()) return std::nullopt;
  // The end wins over the start: "W12D" reads as dry and leaves "W12".
  char last = s.back();
  if (last == 'w' || last == 'W' || last == 'd' || last == 'D') {
    s.pop_back();
    return (last == 'w' || last == 'W') ? "wet" : "dry";
  }
  char first = s.front();
  if (first == 'w' || first == 'W' || first == 'd' || first == 'D') {
    s.erase(0, 1);
    return (first == 'w' || first == 'W') ? "wet" : "dry";
  }
  return std::nullopt;
}

std::optional<std::string> numericTrayId(const std::string& part) {
  size_t digit = part.find_first_of("0123456789");
  if (digit == std::string::npos) return std::nullopt;
  std::optional<int> n = nme::parseInt(std::string_view(part).substr(digit));
  if (!n) return std::nullopt;
  // Going through a number drops leading zeros, so a part whose digits read as 7 gives "7" however
  // they were padded.
  return std::to_string(*n);
}

bool flag(const hostrt::Dyn& options, std::string_view key) { return hostrt::toBool(hostrt::getField(options, key)); }

hostrt::Dyn textOrNull(const std::optional<std::string>& s) { return s ? hostrt::makeString(*s) : hostrt::Dyn(); }

}  // namespace

hostrt::Dyn FilenameInfo::toRecord() const {
  hostrt::Dyn r = hostrt::makeObject();
  hostrt::setField(r, "base", textOrNull(base));
  hostrt::setField(r, "group", textOrNull(group));
  hostrt::setField(r, "depth0", hostrt::makeFloat(depth0));
  hostrt::setField(r, "depth1", hostrt::makeFloat(depth1));
  hostrt::setField(r, "variation", textOrNull(variation));
  hostrt::setField(r, "trayId", textOrNull(trayId));
  hostrt::setField(r, "type", textOrNull(type));
  return r;
}

const Regex& Grouper::depthMatch() {
  static const Regex pattern(R"((.*?)\(?([0-9]+\.?[0-9]*-[0-9]+\.?[0-9]*)m?\)?\s*(.*))");
  return pattern;
}

Grouper::Grouper(const hostrt::Dyn& options) {
  if (!options) throw std::invalid_argument("Grouper: no options record");
  hostrt::Dyn s = hostrt::getField(options, "split");
  split = s.isNull() ? std::string() : hostrt::toText(s);
  parseRange = flag(options, "range");
  hostrt::Dyn variation = hostrt::getField(options, "variation");
  std::string v = variation.isNull() ? std::string() : hostrt::toText(variation);
  // One text is compared with two different names, so at most one of these flags is set.
  parseWetDry = v == WetDry;
  subDir = v == SubDir;
  hostrt::Dyn tray = hostrt::getField(options, "trayPosition");
  // Missing becomes -1 because 0 is a real position, the first part.
  trayPosition = tray.isNull() ? -1 : hostrt::toInt(tray);
  numericTray = flag(options, "numericTrayId");
  doGroup = flag(options, "group");
  holeIdFirst = hostrt::toInt(hostrt::getField(options, "first"));
  holeIdLast = hostrt::toInt(hostrt::getField(options, "last"));
}

void Grouper::chooseSeparator(const std::string& name) {
  // The depth range is looked past only to choose; the name itself is split
  // whole, like every later one.
  std::string text = name;
  // With "10-12 H1_3" nothing stands before the range, so "H1_3" is searched and "_" is chosen,
  // not the "-" of the depths.
  if (auto m = depthMatch().match(text)) text = (*m)[1].size() >= 2 ? (*m)[1] : (*m)[3];
  split = " ";
  // Without a space `best` is the text length, so a listed separator found past the first
  // character can win. If none is found the split stays " ".
  size_t best = std::min(text.find(' '), text.size());
  for (const char* c : {"_", ";", "-", "("}) {
    size_t at = text.find(c);
    if (at != std::string::npos && at > 0 && at < best) {
      split = c;
      best = at;
    }
  }
}

std::optional<FilenameInfo> Grouper::group(const std::string& name, const std::optional<std::string>& dir) {
  if (split.empty()) return std::nullopt;
  // The last dot, so that the decimal point in "H1_10.5-12.jpg" stays in the text.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = lower(name.substr(dot + 1));
  if (ext != "jpg" && ext != "jpeg") return std::nullopt;

  FilenameInfo info;
  std::string text = name.substr(0, dot);
  // Names refused above never get here, so a PNG name cannot settle the separator.
  if (split == "*") chooseSeparator(text);

  std::vector<Part> parts = splitParts(text, split);
  int first = holeIdFirst;
  int last = holeIdLast;
  // `last` counts from the undivided list and moves with the drop; `trayPosition` counts in what
  // remains. With first 1 and last 3, "P_H1_A_5" leaves H1, A, 5 and last 2, so the base is
  // "H1_A".
  if (first > 0 && first < static_cast<int>(parts.size())) {
    parts.erase(parts.begin(), parts.begin() + first);
    last -= first;
  }
  const int n = static_cast<int>(parts.size());
  // When no part lies behind the hole id, variation, tray and depths stay unset and the whole
  // remaining text is the base.
  if (last > 0 && last < n) {
    if (parseWetDry) {
      for (const Part& p : parts)
        if (auto v = exactWetDry(p.text)) info.variation = v;
      // The marker is cut from the part itself, before tray and depths are read: "H1_12W" with
      // last 1 gives wet and leaves "12".
      for (int i = last; !info.variation && i < n; ++i) info.variation = takeWetDryMarker(parts[i].text);
    } else if (subDir) {
      info.variation = dir ? *dir : std::string("Photos");
    }
    if (trayPosition >= 0 && trayPosition < n) {
      const std::string& t = parts[trayPosition].text;
      info.trayId = numericTray ? numericTrayId(t) : std::optional<std::string>(t);
    }
    if (parseRange) {
      // Depths start behind the hole id and also behind a tray part that follows it. With last 1
      // and tray position 1, "H1_3_10.5_12" takes its last two parts, while "H1_3_10.5-12" has one
      // part left, which is cut at "-". The sum is made in long long so that it cannot overflow.
      const long long firstDepth = trayPosition >= last ? static_cast<long long>(trayPosition) + 1 : last;
      double d0 = NAN, d1 = NAN;
      if (firstDepth < n - 1) {
        d0 = nme::parseFloat(parts[n - 2].text);
        d1 = nme::parseFloat(parts[n - 1].text);
      } else if (firstDepth < n) {
        std::vector<std::string> pieces = splitText(parts[n - 1].text, "-");
        if (pieces.size() == 2) {
          d0 = nme::parseFloat(pieces[0]);
          d1 = nme::parseFloat(pieces[1]);
        }
      }
      // One unreadable depth clears both, so a half-read range is not passed on.
      if (std::isnan(d0) || std::isnan(d1)) d0 = d1 = 0;
      info.depth0 = d0;
      info.depth1 = d1;
    }
    // Cut down to the hole id after the parts behind it have been read.
    parts.resize(last);
  }
  std::string base;
  // The separator behind the last kept part is left out, so the base does not end in it.
  for (size_t i = 0; i < parts.size(); ++i) base += i + 1 < parts.size() ? parts[i].text + parts[i].sep : parts[i].text;
  info.base = base;
  info.type = info.variation ? "drillhole_variation" : "drillhole";
  if (doGroup) info.group = base;
  return info;
}

}  // namespace pnd
