/*
 * Checks jpeg_decodes against pictures that libjpeg encodes in memory during the test. encode
 * builds a good file from a few settings; the test then cuts it, flips a byte, adds bytes to its
 * end or has with_size rewrite its header. Every variant sits in one table next to the size it
 * should give, or an empty optional where it must be refused, and a single loop runs them. The
 * table also holds both sides of the pixel cap and a file with more scans than the decoder
 * accepts.
 */
#include "core/files/picture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "testing/fuzz_seed.h"

namespace tarvo::picture {
namespace picture_test {

// The defaults describe a 16 x 16 grey baseline picture, so encode({}) gives the plainest case and
// the others name just what differs.
struct Jpeg {
  std::uint32_t width = 16, height = 16;
  bool colour = false;
  bool progressive = false;
  // MCU rows between restart markers, 0 for none. A grey MCU is one 8 x 8 block, so a height of 64
  // with the value 1 has 8 MCU rows and a marker between neighbours.
  unsigned restart_rows = 0;
  // A scan for every AC coefficient, then one refining each: 128 scans.
  bool every_coefficient_scan = false;
};

// Encoded by libjpeg itself, a smooth picture so every scan carries data.
std::string encode(const Jpeg& j) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output and may move it as it grows, so out and size hold the result only
  // after jpeg_finish_compress.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = j.width;
  c.image_height = j.height;
  c.input_components = j.colour ? 3 : 1;
  c.in_color_space = j.colour ? JCS_RGB : JCS_GRAYSCALE;
  // Reads in_color_space, so that must be set before; the settings below come after because this
  // call would overwrite them.
  jpeg_set_defaults(&c);
  c.optimize_coding = TRUE;
  c.restart_in_rows = static_cast<int>(j.restart_rows);
  if (j.progressive) jpeg_simple_progression(&c);
  std::vector<jpeg_scan_info> scans;
  if (j.every_coefficient_scan) {
    // The fields are component count, component indexes, first and last coefficient, then the
    // previous and current low bit. The first 64 scans leave out the lowest bit and the next 64
    // add it, which goes past kMaxJpegScans (100).
    scans.push_back({1, {0}, 0, 0, 0, 1});
    for (int k = 1; k < 64; ++k) scans.push_back({1, {0}, k, k, 0, 1});
    scans.push_back({1, {0}, 0, 0, 1, 0});
    for (int k = 1; k < 64; ++k) scans.push_back({1, {0}, k, k, 1, 0});
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(j.width * static_cast<std::uint32_t>(c.input_components));
  while (c.next_scanline < c.image_height) {
    for (std::size_t x = 0; x < row.size(); ++x)
      row[x] = static_cast<unsigned char>((x * 7 + c.next_scanline * 13) & 0xFF);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  testing::fuzz_seed("receipt_image", bytes);
  return bytes;
}

// The frame header's height and width (big-endian, after the precision byte).
std::string with_size(std::string b, std::uint16_t w, std::uint16_t h) {
  // Looks for the baseline frame marker first, then for the progressive one. The marker and the
  // segment length take two bytes each and the precision one, so the height starts at offset 5 and
  // the width at 7.
  const auto sof = b.find("\xFF\xC0");
  const auto at = sof != std::string::npos ? sof : b.find("\xFF\xC2");
  EXPECT_NE(at, std::string::npos);
  b[at + 5] = static_cast<char>(h >> 8);
  b[at + 6] = static_cast<char>(h & 0xFF);
  b[at + 7] = static_cast<char>(w >> 8);
  b[at + 8] = static_cast<char>(w & 0xFF);
  return b;
}

TEST(Picture, AJpegDecodesWholeOrIsRefused) {
  const std::string gray = encode({});
  const std::string colour = encode({.width = 33, .height = 17, .colour = true});
  const std::string progressive = encode({.width = 40, .height = 24, .colour = true, .progressive = true});
  const std::string restarts = encode({.width = 64, .height = 64, .restart_rows = 1});
  std::string flipped = colour;
  // The last two bytes are the end marker, so this one lies inside the scan data, four bytes
  // before the marker.
  flipped[flipped.size() - 6] = static_cast<char>(~flipped[flipped.size() - 6]);
  // Keeps the frame and the tables, no quantisation table: every marker, nothing to decode.
  const std::string segments_only =
      std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x01\x00\x01\x01\x01\x11\x00", 15) +
      std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x00\x00\xFF\xD9", 14);
  // What a phone camera may leave after the end marker: padding, another picture's start.
  const std::string tail = std::string("\0\0\xFF\xD8\xFF\xE1", 6) + "<script>";
  const std::optional<Size> refused;
  // 8192 x 8192 is exactly kMaxPixels (67,108,864) and passes because the decoder refuses only
  // what is greater; one more column makes 67,117,056.
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<Size> size;
  } cases[] = {
      {"grey baseline", gray, Size{16, 16}},
      {"colour, odd sizes", colour, Size{33, 17}},
      {"progressive", progressive, Size{40, 24}},
      {"restart markers", restarts, Size{64, 64}},
      {"8192 x 8192 pixels, the cap", encode({.width = 8192, .height = 8192}), Size{8192, 8192}},
      {"8193 x 8192 pixels", encode({.width = 8193, .height = 8192}), refused},
      {"cut in its scan", colour.substr(0, colour.size() * 2 / 3), refused},
      {"cut before its end marker", colour.substr(0, colour.size() - 2), refused},
      {"a progressive one cut after its first scans", progressive.substr(0, progressive.size() / 2), refused},
      {"damaged scan data", flipped, refused},
      {"every segment but no table to decode with", segments_only, refused},
      {"bytes after the end marker", gray + tail, Size{16, 16}},
      {"a progressive one with bytes after its end marker", progressive + tail, Size{40, 24}},
      {"cut in its scan, bytes after the cut", colour.substr(0, colour.size() * 2 / 3) + tail, refused},
      {"damaged scan data, bytes after the end marker", flipped + tail, refused},
      {"only the start marker", "\xFF\xD8\xFF", refused},
      {"empty", "", refused},
      {"a PNG", "\x89PNG\r\n\x1a\n", refused},
      // The header alone claims 4 G pixels: refused before its rows exist.
      {"65535 x 65535 in a small file", with_size(gray, 65535, 65535), refused},
      {"a scan for every coefficient", encode({.every_coefficient_scan = true}), refused},
  };
  for (const auto& c : cases) {
    const auto got = jpeg_decodes(c.bytes);
    EXPECT_EQ(got.has_value(), c.size.has_value()) << c.what;
    if (got && c.size) {
      EXPECT_EQ(*got, *c.size) << c.what << ": " << got->width << " x " << got->height;
    }
  }
}

}  // namespace picture_test
}  // namespace tarvo::picture
