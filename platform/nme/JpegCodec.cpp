// JPEG through libjpeg-turbo.  libjpeg reports errors by a callback that must
// not return: it long-jumps back into the function that set it up, whose
// locals are plain values, so no destructor is skipped.

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs FILE and size_t first.
#include <jerror.h>
#include <jpeglib.h>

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

// Warnings that mean damaged or truncated data are errors: a half-decoded
// photograph must not pass for the image.
void onMessage(j_common_ptr cinfo, int level) {
  if (level != -1) return;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      onError(cinfo);
    default:
      break;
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

bool makeBitmap(JpegRead& r, int w, int h) noexcept {
  try {
    *r.bitmap = BitmapData::create(w, h, false, 0xFF000000u, pfBGRA);
    return true;
  } catch (const std::exception& e) {
    if (r.error) *r.error = std::string("JPEG: ") + e.what();
    return false;
  }
}

bool runDecoder(JpegRead& r) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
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
  jpeg_mem_src(&cinfo, r.data, static_cast<unsigned long>(r.size));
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
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    if (r.error) *r.error = "JPEG: CMYK images are not supported";
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  cinfo.out_color_space = JCS_EXT_BGRA;  // the 32-bit ARGB value in memory
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(r.denom);
  jpeg_start_decompress(&cinfo);
  if (!makeBitmap(r, int(cinfo.output_width), int(cinfo.output_height))) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  BitmapData* b = r.bitmap->get();
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(b->argbRow(int(cinfo.output_scanline)));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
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
