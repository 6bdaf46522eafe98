// Writes our SVG icons as PNG images (transparent background), through the
// kit's SVG reader and renderer, at their own size or, with --size N,
// scaled to fit an N by N square, centred:
//   iconpng [--size N] in.svg out.png [in.svg out.png ...]

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Matrix.h"
#include "platform/nme/Shape.h"
#include "platform/nme/SvgDrawing.h"

int main(int argc, char** argv) {
  int first = 1, size = 0;
  if (argc > 2 && std::string(argv[1]) == "--size") {
    size = std::atoi(argv[2]);
    first = 3;
  }
  if (argc - first < 2 || (argc - first) % 2 != 0 || (first == 3 && (size < 1 || size > 1024))) {
    std::fprintf(stderr, "usage: iconpng [--size N] in.svg out.png [in.svg out.png ...]\n");
    return 2;
  }
  try {
    for (int i = first; i + 1 < argc; i += 2) {
      std::ifstream in(argv[i], std::ios::binary);
      if (!in) throw std::runtime_error(std::string("cannot read ") + argv[i]);
      std::stringstream text;
      text << in.rdbuf();
      auto drawing = nme::SvgDrawing::parse(text.str());
      auto shape = nme::Shape::create();
      int w = int(std::lround(drawing->width())), h = int(std::lround(drawing->height()));
      nme::Matrix placement;
      if (size > 0) {
        const double s = std::min(size / drawing->width(), size / drawing->height());
        placement = nme::Matrix(s, 0, 0, s, (size - s * drawing->width()) / 2, (size - s * drawing->height()) / 2);
        w = h = size;
      }
      drawing->render(shape->graphics, placement);
      auto bitmap = nme::BitmapData::create(w, h, true, 0);
      bitmap->draw(*shape);
      bitmap->save(argv[i + 1], "png");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "iconpng: %s\n", e.what());
    return 1;
  }
  return 0;
}
