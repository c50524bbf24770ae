// core/sales/escpos.h
//
// ESC/POS byte streams for the thermal receipt printers: the receipt
// picture the front end draws (a PNG) becomes one-bit raster bands framed by
// initialise, cut or feed and the drawer pulse; the drawer can also be
// opened alone. Pure functions, no state: safe on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/base/error.h"

namespace tarvo::escpos {

// `height` rows of `row_bytes` = ceil(width / 8) bytes, top row first; the
// high bit is the leftmost dot, a set bit prints black, padding bits are 0.
struct ReceiptBitmap {
  std::vector<std::uint8_t> bits;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t row_bytes() const { return (width + 7) / 8; }
  bool operator==(const ReceiptBitmap&) const = default;
};

inline constexpr std::uint32_t kMaxHeight = 20000;
inline constexpr std::uint8_t kThreshold = 160;

// Any PNG (palette, grey, 16-bit, tRNS, interlaced) composited over white
// paper; a dot whose value is below `threshold` prints black. Validation on
// the field "image" when the bytes are no readable PNG or its size does not
// fit the paper.
Result<ReceiptBitmap> decode_receipt_image(std::span<const std::uint8_t> png,
                                           std::uint32_t max_width, std::uint8_t threshold);

// GS v 0 bands of at most 128 rows each.
std::vector<std::uint8_t> raster_bands(const ReceiptBitmap& bitmap);

// ESC @, the bands, then the cut (or a feed), then the drawer pulse.
std::vector<std::uint8_t> receipt_job(const ReceiptBitmap& bitmap, bool cut, bool open_drawer);

// ESC @ ESC p 0 25 250.
std::vector<std::uint8_t> drawer_kick_bytes();

// The widest picture for a roll: 384 dots on 58 mm paper, 576 on 80 mm.
constexpr std::uint32_t max_width_for_paper(std::uint32_t paper_mm) {
  return paper_mm < 59 ? 384 : 576;
}

}  // namespace tarvo::escpos
