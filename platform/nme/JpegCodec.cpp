// JPEG through libjpeg-turbo.  libjpeg reports errors by a callback that must
// not return: it long-jumps back into the function that set it up, whose
// locals are plain values, so no destructor is skipped.

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>
// After jpeglib.h, whose configuration says which messages exist.
#include <jerror.h>

#include "platform/nme/Codecs.h"

namespace nme::codec {

namespace {

constexpr int kMaxScans = 500;  // progressive files with endless scans are refused
constexpr long kMaxDecoderMemory = 1L << 30;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void noteUnusedTail(j_common_ptr cinfo);

// Warnings that mean damaged or truncated data are errors: a half-decoded
// photograph must not pass for the image.  Odd spectral or approximation
// bytes in a sequential scan's header (JWRN_NOT_SEQUENTIAL) are not among
// them: a sequential decode never reads those bytes, and several phones
// write them wrong (often all zero) in photographs that are whole.
void onMessage(j_common_ptr cinfo, int level) {
  if (level != -1) return;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:  // the arithmetic decoder then leaves the rest blank
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
      onError(cinfo);
    case JWRN_EXTRANEOUS_DATA:  // damage only at the end of the data (below)
      noteUnusedTail(cinfo);
      return;
    default:
      return;
  }
}

void onProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
    std::longjmp(err->jump, 2);
  }
}

// The file's bytes as the decoder's input.  Past the end it reads an end
// marker, as libjpeg's own memory source does, but without the warning that
// source gives: whether the picture is whole is told afterwards
// (`wholeWithoutEnd`), so that a photograph that lacks only its end marker
// reads like any other while one cut short anywhere before still fails.
struct MemorySource {
  jpeg_source_mgr pub;
  bool ranOut = false;
  // More than a few bytes the picture never used lay before the end marker
  // read past the data: the file ends in something other than the
  // picture's data.
  bool unusedTail = false;
};

// Bytes skipped before the end marker that was read past the data: the
// data ran out in bytes the picture did not use.  A few are let pass, as
// stray bytes before a marker inside the file are (a writer's padding);
// the count leaves out the bytes the decoder had read ahead.
constexpr int kStrayTailBytes = 8;

void noteUnusedTail(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor || cinfo->err->msg_parm.i[0] <= kStrayTailBytes) return;
  auto* src = reinterpret_cast<MemorySource*>(reinterpret_cast<j_decompress_ptr>(cinfo)->src);
  if (src && src->ranOut) src->unusedTail = true;
}

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
  static const JOCTET end[2] = {0xFF, JPEG_EOI};
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  src->ranOut = true;
  src->pub.next_input_byte = end;
  src->pub.bytes_in_buffer = 2;
  return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  while (size_t(count) > src->bytes_in_buffer) {
    count -= long(src->bytes_in_buffer);
    fillInput(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= size_t(count);
}

void termSource(j_decompress_ptr) {}

void useMemory(j_decompress_ptr cinfo, MemorySource& src, const uint8_t* data, size_t size) {
  src.pub.init_source = initSource;
  src.pub.fill_input_buffer = fillInput;
  src.pub.skip_input_data = skipInput;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = termSource;
  src.pub.next_input_byte = data;
  src.pub.bytes_in_buffer = size;
  cinfo->src = &src.pub;
}

// Whether a picture whose data ended before its end marker was decoded
// whole.  Huffman data that runs out where bits are still needed is
// reported by the decoder (a premature end of a data segment, a missing
// restart marker), so one interleaved scan that ended cleanly is whole.  A
// progressive picture is whole when every coefficient of every component
// was refined to its last bit; one cut after a complete scan would
// otherwise pass as a blurred picture.  Arithmetic-coded data and
// sequential pictures in several scans are filled without a report, so
// they count as cut short.
bool wholeWithoutEnd(j_decompress_ptr cinfo) {
  if (cinfo->arith_code) return false;
  if (!jpeg_has_multiple_scans(cinfo)) return true;
  if (!cinfo->progressive_mode || !cinfo->coef_bits) return false;
  for (int c = 0; c < cinfo->num_components; ++c)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (cinfo->coef_bits[c][k] != 0) return false;
  return true;
}

void initErrors(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = onError;
  err.pub.emit_message = onMessage;
  err.message[0] = 0;
}

// Phase of the decoder that may long-jump: fills header fields, markers and
// pixels into plain storage the caller owns.
struct JpegRead {
  // in
  const uint8_t* data;
  size_t size;
  int denom;
  bool saveMarkers;
  bool sizeOnly = false;
  // out
  int width = 0, height = 0;
  // Saved markers, copied out before the decoder is destroyed.
  std::vector<Marker>* markers = nullptr;
  bool wantOrientation = false;
  int orientation = 1;
  BitmapDataRef* bitmap = nullptr;
  std::string* error = nullptr;
  // Where the decoder writes: the bitmap's own rows, or a band of rows
  // placed turned into it (made before the pixels are read).
  std::vector<JSAMPROW> rows;
  std::vector<uint32_t> band;
};

bool copyMarkers(j_decompress_ptr cinfo, JpegRead& r) noexcept {
  try {
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
      if (r.wantOrientation && m->marker == JPEG_APP0 + 1)
        if (int o = exifOrientation(m->data, m->data_length); o != 1 && r.orientation == 1) r.orientation = o;
      if (r.markers) r.markers->push_back(Marker{m->marker, std::vector<uint8_t>(m->data, m->data + m->data_length)});
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Where the decoded pixel (sx, sy) of a w x h picture goes in the bitmap
// turned by an orientation value: origin + sx * stepX + sy * stepY, in
// pixels of the turned bitmap from its first.
struct Placement {
  ptrdiff_t origin, stepX, stepY;
};

Placement placement(int orientation, ptrdiff_t w, ptrdiff_t h) {
  const ptrdiff_t row = orientation >= 5 ? h : w;  // the turned bitmap's width
  switch (orientation) {
    case 2: return {w - 1, -1, row};                  // mirrored left to right
    case 3: return {(h - 1) * row + w - 1, -1, -row};  // half a turn
    case 4: return {(h - 1) * row, 1, -row};           // mirrored top to bottom
    case 5: return {0, row, 1};                        // mirrored on the diagonal
    case 6: return {h - 1, row, -1};                   // a quarter clockwise
    case 7: return {(w - 1) * row + h - 1, -row, -1};  // mirrored on the other diagonal
    case 8: return {(w - 1) * row, -row, 1};           // a quarter anticlockwise
    default: return {0, 1, row};
  }
}

// Rows decoded at a time into the band of a turned picture: a band's pixels
// of one decoded column fill a cache line of the turned bitmap.
constexpr int kBandRows = 16;

// The bitmap for the decoder's w x h output (turned by the orientation),
// and where the decoder writes.
bool prepareOutput(JpegRead& r, int w, int h) noexcept {
  try {
    const bool turned = r.orientation >= 5;
    *r.bitmap = BitmapData::createUnset(turned ? h : w, turned ? w : h, false, pfBGRA);
    if (r.orientation == 1) {
      r.rows.resize(size_t(h));
      for (int y = 0; y < h; ++y) r.rows[size_t(y)] = reinterpret_cast<JSAMPROW>((*r.bitmap)->argbRow(y));
    } else {
      r.band.resize(size_t(w) * kBandRows);
      r.rows.resize(kBandRows);
      for (int i = 0; i < kBandRows; ++i) r.rows[size_t(i)] = reinterpret_cast<JSAMPROW>(r.band.data() + size_t(w) * i);
    }
    return true;
  } catch (const std::exception& e) {
    if (r.error) *r.error = std::string("JPEG: ") + e.what();
    return false;
  }
}

// Decoded rows [y0, y0 + n) of the band, each pixel to its turned place.
void placeBand(const JpegRead& r, const Placement& p, int w, int y0, int n) {
  uint32_t* out = (*r.bitmap)->argbRow(0);
  const uint32_t* band = r.band.data();
  if (p.stepX == 1 || p.stepX == -1) {
    // Rows stay rows: each written along.
    for (int i = 0; i < n; ++i) {
      uint32_t* to = out + p.origin + ptrdiff_t(y0 + i) * p.stepY;
      const uint32_t* from = band + size_t(w) * i;
      for (int x = 0; x < w; ++x) to[x * p.stepX] = from[x];
    }
  } else {
    // Rows become columns: the band's pixels of one column are neighbours.
    for (int x = 0; x < w; ++x) {
      uint32_t* to = out + p.origin + ptrdiff_t(x) * p.stepX + ptrdiff_t(y0) * p.stepY;
      for (int i = 0; i < n; ++i) to[i * p.stepY] = band[size_t(w) * i + x];
    }
  }
}

// A row of w CMYK pixels turned in place into ARGB values: each colour is
// what is left of white under its ink and the black, (255 - c)(255 - k) / 255.
// Files with Adobe's marker store every ink inverted (255 - c).
void inkToArgb(JSAMPROW row, int w, bool inverted) {
  auto* argb = reinterpret_cast<uint32_t*>(row);
  for (int x = 0; x < w; ++x) {
    const JSAMPLE* p = row + size_t(x) * 4;
    uint32_t left[4];
    for (int i = 0; i < 4; ++i) left[i] = inverted ? p[i] : 255u - p[i];
    const uint32_t k = left[3];
    const uint32_t rgb[3] = {(left[0] * k + 127) / 255, (left[1] * k + 127) / 255, (left[2] * k + 127) / 255};
    argb[x] = 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
  }
}

bool runDecoder(JpegRead& r) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  MemorySource source;
  jpeg_progress_mgr progress;
  initErrors(err);
  cinfo.err = &err.pub;
  progress.progress_monitor = onProgress;
  // Volatile: read after a long jump.
  volatile bool created = false;
  volatile bool headerDone = false;
  if (int code = setjmp(err.jump)) {
    if (r.error) *r.error = std::string("JPEG: ") + err.message;
    if (headerDone && r.bitmap->get()) r.bitmap->reset();
    if (created) jpeg_destroy_decompress(&cinfo);
    (void)code;
    return headerDone;
  }
  jpeg_create_decompress(&cinfo);
  created = true;
  cinfo.progress = &progress;
  cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  useMemory(&cinfo, source, r.data, r.size);
  if (r.saveMarkers) {
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    for (int i = 0; i < 16; ++i) jpeg_save_markers(&cinfo, JPEG_APP0 + i, 0xFFFF);
  } else if (r.wantOrientation) {
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  }
  jpeg_read_header(&cinfo, TRUE);
  headerDone = true;
  r.width = int(cinfo.image_width);
  r.height = int(cinfo.image_height);
  if (!copyMarkers(&cinfo, r) || r.sizeOnly || !sizeAllowed(cinfo.image_width, cinfo.image_height, r.error)) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  // Ink (CMYK, YCCK) is decoded as CMYK, four bytes a pixel like the
  // ARGB value, and turned into colour in place.
  const bool ink = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const bool inkInverted = cinfo.saw_Adobe_marker;
  cinfo.out_color_space = ink ? JCS_CMYK : JCS_EXT_BGRA;  // BGRA: the 32-bit ARGB value in memory
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(r.denom);
  jpeg_start_decompress(&cinfo);
  const int w = int(cinfo.output_width), h = int(cinfo.output_height);
  if (!prepareOutput(r, w, h)) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  if (r.orientation == 1) {
    // Straight into the bitmap's rows, as many at a call as the decoder gives.
    while (cinfo.output_scanline < cinfo.output_height) {
      const JDIMENSION y0 = cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, r.rows.data() + y0, cinfo.output_height - y0);
      if (ink)
        for (JDIMENSION y = y0; y < cinfo.output_scanline; ++y) inkToArgb(r.rows[y], w, inkInverted);
    }
  } else {
    const Placement p = placement(r.orientation, w, h);
    while (cinfo.output_scanline < cinfo.output_height) {
      const int y0 = int(cinfo.output_scanline);
      int n = 0;
      while (n < kBandRows && cinfo.output_scanline < cinfo.output_height)
        n += int(jpeg_read_scanlines(&cinfo, r.rows.data() + n, JDIMENSION(kBandRows - n)));
      if (ink)
        for (int i = 0; i < n; ++i) inkToArgb(r.rows[size_t(i)], w, inkInverted);
      placeBand(r, p, w, y0, n);
    }
  }
  auto cutShort = [&] {
    cinfo.err->msg_code = JWRN_JPEG_EOF;
    onError(reinterpret_cast<j_common_ptr>(&cinfo));
  };
  // Told before the finish, which frees the scan records it reads.
  if (source.ranOut && !wholeWithoutEnd(&cinfo)) cutShort();
  // The finish reads on to the end marker.  A file that ends in bytes the
  // picture never used where that marker should be (zeros where a camera
  // or a copy never wrote the rest) is cut short too: those bytes read as
  // codes for the rest of the picture, which came out as flat bands.
  jpeg_finish_decompress(&cinfo);
  if (source.ranOut && source.unusedTail) cutShort();
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

BitmapDataRef decodeJpeg(const uint8_t* data, size_t size, int scaleDenominator, std::vector<Marker>* markers,
                         bool wantOrientation, int* orientation, std::string* error, int* imageWidth,
                         int* imageHeight, bool sizeOnly) {
  BitmapDataRef bitmap;
  JpegRead r{data, size, scaleDenominator, markers != nullptr};
  r.sizeOnly = sizeOnly;
  r.markers = markers;
  r.wantOrientation = wantOrientation;
  r.bitmap = &bitmap;
  r.error = error;
  runDecoder(r);
  if (orientation) *orientation = r.orientation;
  if (imageWidth) *imageWidth = r.width;
  if (imageHeight) *imageHeight = r.height;
  return bitmap;
}

namespace {

struct JpegWrite {
  const BitmapData* bitmap;
  int quality;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  std::string message;
};

bool runEncoder(JpegWrite& w) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  initErrors(err);
  cinfo.err = &err.pub;
  volatile bool created = false;
  // The grey row buffer of one-byte bitmaps is not needed: their rows are bytes.
  if (setjmp(err.jump)) {
    w.message = err.message;
    if (created) jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  created = true;
  jpeg_mem_dest(&cinfo, &w.out, &w.outSize);
  const BitmapData& b = *w.bitmap;
  bool grey = b.storage() != BitmapData::Storage::Argb32;
  cinfo.image_width = JDIMENSION(b.width());
  cinfo.image_height = JDIMENSION(b.height());
  cinfo.input_components = grey ? 1 : 4;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, w.quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    int y = int(cinfo.next_scanline);
    JSAMPROW row = grey ? const_cast<JSAMPROW>(b.byteRow(y))
                        : reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(b.argbRow(y)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

ByteArray encodeJpeg(const BitmapData& b, int quality) {
  JpegWrite w{&b, quality};
  bool ok = runEncoder(w);
  ByteArray out;
  if (ok && w.out) out = ByteArray(w.out, w.outSize);
  std::free(w.out);
  if (!ok) throw std::runtime_error("encode jpeg - " + w.message);
  return out;
}

}  // namespace nme::codec
