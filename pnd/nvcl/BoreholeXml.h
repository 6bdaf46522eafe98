#pragma once
// Reading the borehole records from the elements of the services' XML
// responses.  Names are compared with their prefixes, as written.

#include <string>

#include "platform/xml/Xml.h"
#include "pnd/nvcl/Records.h"

namespace pnd::nvcl {

// Tray numbers above this are ignored with a trace: a depth list is sized
// by the highest tray number it holds.
inline constexpr int kMaxSampleNo = 100000;

// One "gsmlp:BoreholeView" element.  The id is the tail after the last "."
// of "gml:id" (else "gml32:id", else "id"); empty when none is given.
NvclBoreholeRef parseBoreholeView(const corvane::xml::Element& element);
// One "ImageLogs" element of the borehole `id`.
BoreholeImages getLogCounts(const std::string& id, const corvane::xml::Element& element);
// One "ImageTray" element into `ranges` at its sample number (the list grows
// as needed; a later tray of the same number replaces the earlier one).  A
// negative number or one above kMaxSampleNo is ignored with a trace.
void readImageTray(const corvane::xml::Element& element, RangeList& ranges);

}  // namespace pnd::nvcl
