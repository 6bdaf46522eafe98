/*
 * Filters tile triples while recording, so the command list holds only ids the sheet has.
 */
#include "platform/nme/Graphics.h"

namespace nme {

void Graphics::drawTiles(const TilesheetRef& sheet, const std::vector<double>& data, bool smooth, int flags) {
  if (!sheet) return;
  gfx::DrawTiles t{sheet, {}, smooth, flags};
  // Room for whole triples only: 8 values reserve 6.
  t.data.reserve(data.size() - data.size() % 3);
  for (size_t i = 0; i + 3 <= data.size(); i += 3) {
    if (!sheet->validId(data[i + 2])) continue;
    t.data.insert(t.data.end(), {data[i], data[i + 1], data[i + 2]});
  }
  commands_.push_back(std::move(t));
}

}  // namespace nme
