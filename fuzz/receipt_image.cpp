// The picture paths: the check of an uploaded logo or stamp (PNG or JPEG,
// decoded whole), and a PNG from the front end decoded for a paper width
// and turned into ESC/POS raster bands. A picture the upload accepts is a
// whole file of its type; a decoded receipt picture must fit the paper and
// its bits, and the job must frame exactly the bands of those bits.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/files/picture.h"
#include "core/sales/escpos.h"
#include "fuzz/fuzz.h"

namespace tarvo::fuzz {

void fuzz_one(std::span<const std::uint8_t> input) {
  const std::string_view bytes(reinterpret_cast<const char*>(input.data()), input.size());
  // What follows a picture's end is not read, so only its start is sure.
  const auto within_caps = [](const picture::Size& s) {
    return s.width > 0 && s.height > 0 &&
           static_cast<std::uint64_t>(s.width) * s.height <= picture::kMaxPixels;
  };
  if (const auto s = picture::jpeg_decodes(bytes)) {
    if (!bytes.starts_with("\xFF\xD8") || bytes.find("\xFF\xD9") == std::string_view::npos)
      fail("a JPEG accepted without its start and end markers");
    if (!within_caps(*s)) fail("a JPEG accepted past the caps");
  }
  if (const auto s = picture::png_decodes(bytes)) {
    if (!bytes.starts_with("\x89PNG\r\n\x1a\n")) fail("a PNG accepted without its signature");
    if (!within_caps(*s)) fail("a PNG accepted past the caps");
  }

  // The length picks the roll, the threshold and the job's ends, so the
  // inputs stay plain PNG files.
  const std::size_t pick = input.size();
  const std::uint32_t width = escpos::max_width_for_paper(pick & 1 ? 58 : 80);
  const std::uint8_t threshold = pick & 2 ? escpos::kThreshold : 96;
  auto bm = escpos::decode_receipt_image(input, width, threshold);
  if (!bm) return;
  if (bm->width < 1 || bm->width > width || bm->height < 1 || bm->height > escpos::kMaxHeight)
    fail("a picture that does not fit the paper");
  const std::size_t rb = bm->row_bytes();
  if (bm->bits.size() != rb * bm->height) fail("bits of the wrong size");
  if (bm->width % 8)
    for (std::uint32_t y = 0; y < bm->height; ++y)
      if (bm->bits[y * rb + rb - 1] & (0xFFu >> (bm->width % 8))) fail("a padding bit set");

  const auto bands = escpos::raster_bands(*bm);
  const std::size_t band_count = (bm->height + 127) / 128;
  if (bands.size() != bm->bits.size() + 8 * band_count) fail("bands of the wrong size");
  std::size_t at = 0, row = 0;
  while (at < bands.size()) {
    if (bands[at] != 0x1D || bands[at + 1] != 0x76 || bands[at + 2] != 0x30)
      fail("a band without its GS v 0 head");
    const std::size_t w = bands[at + 4] | (bands[at + 5] << 8);
    const std::size_t h = bands[at + 6] | (bands[at + 7] << 8);
    if (w != rb || h < 1 || h > 128) fail("a band head of the wrong size");
    at += 8 + w * h;
    row += h;
  }
  if (row != bm->height) fail("bands that do not cover the picture");

  const auto job = escpos::receipt_job(*bm, pick & 4, pick & 8);
  if (job.size() < bands.size() + 2 || job[0] != 0x1B || job[1] != 0x40 ||
      !std::equal(bands.begin(), bands.end(), job.begin() + 2))
    fail("a job that does not carry the bands");
}

}  // namespace tarvo::fuzz
