#pragma once
// The position pair of a shape written as text: the first match anywhere of
// the pattern POINT\s*\(\s*(\S+)\s+(\S+)\s*\) (case-sensitive, blanks being
// space, tab, line feed, vertical tab, form feed and carriage return), with
// the groups it would give.
//
// The search is written out rather than handed to a regular expression
// engine: tried at every "POINT" of a text such as "POINT(POINT(POINT(...",
// an engine scans the rest of the word again at each one, so a remote
// shape of a few megabytes would hold its thread for hours.  Here a failed
// try lets the search skip every later "POINT" whose first number would
// end in the same place (its outcome is the same), so each stretch of the
// text is looked at a bounded number of times.

#include <optional>
#include <string_view>
#include <utility>

namespace pnd::nvcl {

// Groups 1 and 2 of the first match; none when the text holds none.
std::optional<std::pair<std::string_view, std::string_view>> findPointText(std::string_view text);

}  // namespace pnd::nvcl
