// Writes our SVG icons as PNG images at their own size (transparent
// background), through the kit's SVG reader and renderer:
//   iconpng in.svg out.png [in.svg out.png ...]

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Shape.h"
#include "platform/nme/SvgDrawing.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: iconpng in.svg out.png [in.svg out.png ...]\n");
    return 2;
  }
  try {
    for (int i = 1; i + 1 < argc; i += 2) {
      std::ifstream in(argv[i], std::ios::binary);
      if (!in) throw std::runtime_error(std::string("cannot read ") + argv[i]);
      std::stringstream text;
      text << in.rdbuf();
      auto drawing = nme::SvgDrawing::parse(text.str());
      auto shape = nme::Shape::create();
      drawing->render(shape->graphics);
      auto bitmap = nme::BitmapData::create(int(std::lround(drawing->width())), int(std::lround(drawing->height())),
                                            true, 0);
      bitmap->draw(*shape);
      bitmap->save(argv[i + 1], "png");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "iconpng: %s\n", e.what());
    return 1;
  }
  return 0;
}
