#include "core/files/picture.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <spng.h>

namespace tarvo::picture {

namespace {

struct SpngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// libjpeg reports through these; every exit jumps back to jpeg_decodes,
// which holds nothing but libjpeg's own memory (freed by its destroy).
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf back;
};

[[noreturn]] void jpeg_exit(j_common_ptr c) {
  std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->back, 1);
}

// Level -1 is a warning: corrupt data the decoder patched over.
void jpeg_message(j_common_ptr c, int level) {
  if (level < 0) jpeg_exit(c);
}

// A progressive file of thousands of tiny scans costs time for nothing.
void jpeg_progress(j_common_ptr c) {
  if (c->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxJpegScans)
    jpeg_exit(c);
}

}  // namespace

std::optional<Size> png_decodes(std::string_view b) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  spng_set_chunk_limits(ctx.get(), 1u << 20, 1u << 20);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (spng_set_png_buffer(ctx.get(), b.data(), b.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  if (static_cast<std::uint64_t>(ihdr.width) * ihdr.height > kMaxPixels) return std::nullopt;
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return std::nullopt;
  if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE) != 0)
    return std::nullopt;
  std::vector<unsigned char> row(size / ihdr.height);
  int rc = 0;
  do {
    rc = spng_decode_row(ctx.get(), row.data(), row.size());
  } while (rc == 0);
  if (rc != SPNG_EOI) return std::nullopt;
  return Size{ihdr.width, ihdr.height};
}

std::optional<Size> jpeg_decodes(std::string_view b) {
  if (b.empty()) return std::nullopt;
  jpeg_decompress_struct jpeg{};
  JpegErrors errors{};
  jpeg.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_exit;
  errors.mgr.emit_message = jpeg_message;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = jpeg_progress;
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&jpeg);
    return std::nullopt;
  }
  jpeg_create_decompress(&jpeg);
  jpeg.progress = &progress;
  jpeg.mem->max_memory_to_use = static_cast<long>(kMaxJpegMemory);
  jpeg_mem_src(&jpeg, reinterpret_cast<const unsigned char*>(b.data()),
               static_cast<unsigned long>(b.size()));
  if (jpeg_read_header(&jpeg, TRUE) != JPEG_HEADER_OK ||
      static_cast<std::uint64_t>(jpeg.image_width) * jpeg.image_height > kMaxPixels)
    jpeg_exit(reinterpret_cast<j_common_ptr>(&jpeg));
  jpeg_start_decompress(&jpeg);
  JSAMPARRAY row = (*jpeg.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&jpeg), JPOOL_IMAGE,
                                             jpeg.output_width * jpeg.output_components, 1);
  while (jpeg.output_scanline < jpeg.output_height) jpeg_read_scanlines(&jpeg, row, 1);
  // Reads up to the end marker and no further.
  jpeg_finish_decompress(&jpeg);
  const Size size{jpeg.image_width, jpeg.image_height};
  jpeg_destroy_decompress(&jpeg);
  return size;
}

}  // namespace tarvo::picture
