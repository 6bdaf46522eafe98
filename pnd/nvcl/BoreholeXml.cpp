/*
 * Turns XML elements into borehole records, image counts and tray depth ranges. Each reader walks
 * the child elements once, picks fields by name and skips names it does not know. The first two
 * return a new record, while the tray reader writes into the caller's list, so calling it for one
 * tray after another builds up the depth list.
 */
#include "pnd/nvcl/BoreholeXml.h"

#include "platform/io/Trace.h"
#include "pnd/nvcl/Numbers.h"

namespace pnd::nvcl {

namespace {

using corvane::xml::Element;

// Makes "gsmlp:name" and "name" compare alike; a different prefix stays on, so such a name matches
// nothing.
std::string withoutPrefix(std::string name, std::string_view prefix) {
  if (name.starts_with(prefix)) name.erase(0, prefix.size());
  return name;
}

std::optional<std::string> boreholeId(const Element& e) {
  std::optional<std::string> id = e.attribute("gml:id");
  if (!id) id = e.attribute("gml32:id");
  if (!id) id = e.attribute("id");
  if (id) {
    // Keeps the text after the last dot: "a.b.123" gives "123", an id without a dot stays whole,
    // and one that ends in a dot becomes empty.
    if (size_t dot = id->rfind('.'); dot != std::string::npos) id->erase(0, dot + 1);
  }
  return id;
}

}  // namespace

NvclBoreholeRef parseBoreholeView(const Element& element) {
  auto b = std::make_shared<Borehole>(boreholeId(element).value_or(""));
  for (const Element& child : element.children()) {
    const std::string name = withoutPrefix(child.name(), "gsmlp:");
    if (name == "boreholeLength_m") {
      b->boreholeLength = readNumber(child.content());
    } else if (name == "drillStartDate") {
      b->drillStartDate = child.content();
    } else if (name == "elevation_m") {
      b->setElevation(child.content());
    } else if (name == "name") {
      b->name = child.content();
    } else if (name == "shape") {
      b->setShape(child.content());
      for (const Element& point : child.children()) {
        // A position is taken only from inside a Point; the Point may come without its prefix, but
        // gml:pos may not.
        if (withoutPrefix(point.name(), "gml:") != "Point") continue;
        for (const Element& pos : point.children())
          if (pos.name() == "gml:pos") b->setPos(pos.content());
      }
    }
  }
  return b;
}

BoreholeImages getLogCounts(const std::string& id, const Element& element) {
  BoreholeImages images(id);
  for (const Element& log : element.children()) {
    if (log.name() != "Log") continue;
    // Gathered for the whole Log first, because LogName, which decides where the count and id go,
    // may come after them.
    std::string logName, logId;
    int count = 0;
    for (const Element& field : log.children()) {
      const std::string name = field.name();
      if (name == "LogName")
        logName = field.content();
      else if (name == "SampleCount")
        count = readInt(field.content());
      else if (name == "LogID")
        logId = field.content();
    }
    // Names must match exactly and other logs are dropped; a second log of the same name replaces
    // the count and id of the first.
    if (logName == "Imagery") {
      images.imageSlices = count;
      images.imageId = logId;
    } else if (logName == "Mosaic") {
      images.mosaics = count;
      images.mosaicId = logId;
    } else if (logName == "Tray Images") {
      images.trayImages = count;
      images.trayImageId = logId;
    } else if (logName == "Tray Thumbnail Images") {
      images.trayThumbs = count;
      images.trayThumbId = logId;
    }
  }
  return images;
}

void readImageTray(const Element& element, RangeList& ranges) {
  int64_t sample = 0;
  Range range;
  for (const Element& field : element.children()) {
    const std::string name = field.name();
    if (name == "EndValue")
      range.end = readNumber(field.content());
    else if (name == "SampleNo")
      sample = readInteger(field.content()).value_or(0);
    else if (name == "StartValue")
      range.start = readNumber(field.content());
  }
  // Checked in 64 bits before the cast to size_t, where a negative number would become a huge
  // index, and before the resize, so this call cannot grow the list past 100001 entries.
  if (sample < 0 || sample > kMaxSampleNo) {
    corvane::io::trace("Ignoring tray number " + std::to_string(sample));
    return;
  }
  // Tray 5 in a list of 3 grows it to 6; positions 3 and 4 stay without a range, and CoreGroup
  // makes no source for them.
  if (size_t(sample) >= ranges.size()) ranges.resize(size_t(sample) + 1);
  ranges[size_t(sample)] = range;
}

}  // namespace pnd::nvcl
