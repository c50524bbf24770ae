/*
 * Turns a PNG of a receipt into one-bit dots and wraps them in ESC/POS commands. The decoder
 * checks the size in the header before it allocates pixels, then lays each pixel on white and
 * compares it with the threshold. The bitmap goes out in bands, either bare or as a whole job with
 * reset, feed or cut, and drawer pulse. The functions only build bytes; sending them is the
 * caller's part.
 */
#include "core/sales/escpos.h"

#include <spng.h>

#include <algorithm>
#include <memory>
#include <string>

namespace tarvo::escpos {
namespace {

constexpr std::size_t kDecodeLimit = 64u * 1024u * 1024u;
// Must stay below 256, as append_bands writes the row count in one byte.
constexpr std::uint32_t kBandRows = 128;

CoreError broken_image() {
  return error::validation_field("image", "صورة الإيصال مش سليمة. جرّب تطبع تاني.");
}

CoreError too_wide(std::uint32_t max_width) {
  return error::validation_field(
      "image", "عرض صورة الإيصال لازم يكون " + std::to_string(max_width) + " نقطة بالكتير.");
}

CoreError too_tall() {
  return error::validation_field(
      "image", "طول صورة الإيصال لازم يكون " + std::to_string(kMaxHeight) + " نقطة بالكتير.");
}

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

void append(std::vector<std::uint8_t>& out, std::initializer_list<std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

Result<ReceiptBitmap> decode_receipt_image(std::span<const std::uint8_t> png,
                                           std::uint32_t max_width, std::uint8_t threshold) {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return fail(broken_image());
  // Chunk data and cached chunks count against the same memory cap as the
  // pixels, so a file of huge text chunks cannot exhaust memory either.
  spng_set_chunk_limits(ctx.get(), kDecodeLimit, kDecodeLimit);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return fail(broken_image());
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return fail(broken_image());
  // The subtraction is unsigned, so a width of 0 wraps to the largest value and is refused by the
  // same test.
  if (ihdr.width - 1 >= max_width) return fail(too_wide(max_width));
  if (ihdr.height < 1 || ihdr.height > kMaxHeight) return fail(too_tall());
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0 || size > kDecodeLimit) {
    return fail(broken_image());
  }
  std::vector<std::uint8_t> rgba(size);
  // SPNG_DECODE_TRNS carries a tRNS chunk's transparency into the alpha byte, which the blend
  // below needs.
  if (spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) !=
      0) {
    return fail(broken_image());
  }

  ReceiptBitmap bm;
  bm.width = ihdr.width;
  bm.height = ihdr.height;
  const std::uint32_t rb = bm.row_bytes();
  bm.bits.assign(static_cast<std::size_t>(rb) * bm.height, 0);
  const std::uint8_t* px = rgba.data();
  for (std::uint32_t y = 0; y < bm.height; ++y) {
    std::uint8_t* row = bm.bits.data() + static_cast<std::size_t>(y) * rb;
    for (std::uint32_t x = 0; x < bm.width; ++x, px += 4) {
      // Grey input arrives as R = G = B, for which this sum is the grey
      // sample exactly.
      const std::uint32_t l = (299u * px[0] + 587u * px[1] + 114u * px[2]) / 1000u;
      const std::uint32_t a = px[3];
      // Blends onto white paper: full transparency gives 255 whatever the colour, and black at
      // alpha 128 gives 127.
      const std::uint32_t v = (l * a + 255u * (255u - a)) / 255u;
      // The leftmost dot is the highest bit: x = 10 sets 0x20 in byte 1.
      if (v < threshold) row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
  }
  return bm;
}

namespace {

// An upper bound for reserving: 300 rows make three bands with 24 header bytes, and 48 are
// allowed.
std::size_t band_bytes(const ReceiptBitmap& bitmap) {
  return static_cast<std::size_t>(bitmap.row_bytes()) * bitmap.height +
         16u * (bitmap.height / kBandRows) + 16u;
}

void append_bands(std::vector<std::uint8_t>& out, const ReceiptBitmap& bitmap) {
  const std::uint32_t rb = bitmap.row_bytes();
  for (std::uint32_t top = 0; top < bitmap.height; top += kBandRows) {
    const std::uint32_t rows = std::min(kBandRows, bitmap.height - top);
    // GS v 0 takes the width in bytes, low byte first, then the rows; 300 rows go out as 128, 128
    // and 44.
    append(out, {0x1D, 0x76, 0x30, 0x00, static_cast<std::uint8_t>(rb & 0xFF),
                 static_cast<std::uint8_t>(rb >> 8), static_cast<std::uint8_t>(rows), 0x00});
    const auto first = bitmap.bits.begin() + static_cast<std::ptrdiff_t>(top) * rb;
    out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(rows) * rb);
  }
}

}  // namespace

std::vector<std::uint8_t> raster_bands(const ReceiptBitmap& bitmap) {
  std::vector<std::uint8_t> out;
  out.reserve(band_bytes(bitmap));
  append_bands(out, bitmap);
  return out;
}

std::vector<std::uint8_t> receipt_job(const ReceiptBitmap& bitmap, bool cut, bool open_drawer) {
  std::vector<std::uint8_t> out;
  out.reserve(band_bytes(bitmap) + 16);
  append(out, {0x1B, 0x40});
  append_bands(out, bitmap);
  // Both branches move the paper on past the print head, with or without a cut.
  if (cut) append(out, {0x1D, 0x56, 0x42, 0x04});
  else append(out, {0x1B, 0x64, 0x04});
  // The pulse comes last, after the receipt's own bytes.
  if (open_drawer) append(out, {0x1B, 0x70, 0x00, 0x19, 0xFA});
  return out;
}

std::vector<std::uint8_t> drawer_kick_bytes() { return {0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA}; }

}  // namespace tarvo::escpos
