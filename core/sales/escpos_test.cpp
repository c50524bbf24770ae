/*
 * Checks the receipt decoder and the ESC/POS byte output against PNG files built in memory. A test
 * describes a picture as a PngPicture, make_png encodes it with zlib, and decode_receipt_image
 * turns it back into dots that are compared with the pixels the test began from. The byte tests
 * then spell out whole jobs and band headers, and the last one parses a job back into dots.
 * Expected values are worked out here by hand or by a second copy of the grey formula, so a change
 * to weights, rounding or threshold has to be made on both sides.
 */
#include "core/sales/escpos.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <functional>
#include <random>
#include <string>

#include "testing/fuzz_seed.h"

namespace tarvo::escpos {
namespace escpos_test {

using Bytes = std::vector<std::uint8_t>;

// A small PNG writer for the fixtures: any colour type and bit depth,
// optionally Adam7-interlaced, with PLTE and tRNS when given. `sample`
// answers the channel values of a pixel at the file's bit depth.
struct PngPicture {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t color_type = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  std::uint8_t bit_depth = 8;
  bool interlaced = false;
  // RGB triples, one for each palette entry. When this or trns is empty, make_png leaves that
  // chunk out.
  Bytes plte;
  Bytes trns;
  // Called with x, then y. scanline writes exactly the values it gets back, so their count has to
  // match color_type and each must fit in bit_depth bits; neither is checked.
  std::function<std::vector<std::uint16_t>(std::uint32_t, std::uint32_t)> sample;
};

// PNG integers are big-endian, so the top byte goes first.
void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// The length field counts the data alone, while the CRC covers the four type letters and the data.
// That is why the two are joined in one buffer before crc32 runs.
void chunk(Bytes& out, const char* type, const Bytes& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

int channels(std::uint8_t ct) { return ct == 0 || ct == 3 ? 1 : ct == 2 ? 3 : ct == 4 ? 2 : 4; }

// Appends one row of one pass: x0 and dx pick the columns, so a plain picture uses 0 and 1 and an
// Adam7 pass its own start and step.
void scanline(Bytes& raw, const PngPicture& p, std::uint32_t y, std::uint32_t x0, std::uint32_t dx) {
  raw.push_back(0);  // filter none
  std::uint32_t acc = 0;
  int nbits = 0;
  for (std::uint32_t x = x0; x < p.width; x += dx) {
    for (std::uint16_t v : p.sample(x, y)) {
      if (p.bit_depth == 16) {
        raw.push_back(static_cast<std::uint8_t>(v >> 8));
        raw.push_back(static_cast<std::uint8_t>(v));
      } else if (p.bit_depth == 8) {
        raw.push_back(static_cast<std::uint8_t>(v));
      } else {
        // Depths 1, 2 and 4 pack the leftmost pixel into the highest bits. They divide 8 evenly,
        // so nbits lands on 8 exactly and no sample straddles two bytes.
        acc = (acc << p.bit_depth) | v;
        nbits += p.bit_depth;
        if (nbits == 8) raw.push_back(static_cast<std::uint8_t>(acc)), acc = 0, nbits = 0;
      }
    }
  }
  // A row ends on a byte boundary. 13 pixels at depth 2 are 26 bits: three full bytes, then 2 bits
  // shifted left by 6 so the padding is at the low end.
  if (nbits) raw.push_back(static_cast<std::uint8_t>(acc << (8 - nbits)));
}

Bytes make_png(const PngPicture& p) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put32(ihdr, p.width);
  put32(ihdr, p.height);
  // After the two sizes come depth, colour type, compression method, filter method and the
  // interlace flag, which makes 13 bytes of IHDR data.
  ihdr.insert(ihdr.end(), {p.bit_depth, p.color_type, 0, 0, static_cast<std::uint8_t>(p.interlaced)});
  chunk(out, "IHDR", ihdr);
  if (!p.plte.empty()) chunk(out, "PLTE", p.plte);
  if (!p.trns.empty()) chunk(out, "tRNS", p.trns);
  Bytes raw;
  if (!p.interlaced) {
    for (std::uint32_t y = 0; y < p.height; ++y) scanline(raw, p, y, 0, 1);
  } else {
    // The seven Adam7 passes as first column, first row, column step and row step.
    constexpr std::array<std::array<std::uint32_t, 4>, 7> passes{{
        {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
    for (auto [x0, y0, dx, dy] : passes) {
      // A pass without columns has no rows in the file at all. Without this skip, scanline would
      // still write a filter byte for each row and shift everything after it. A pass without rows
      // needs no check, as its loop never starts.
      if (x0 >= p.width) continue;
      for (std::uint32_t y = y0; y < p.height; y += dy) scanline(raw, p, y, x0, dx);
    }
  }
  // compressBound gives the worst case; compress then sets len to the real size, and the buffer is
  // trimmed to it so that no spare bytes enter the IDAT chunk.
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  Bytes z(len);
  EXPECT_EQ(compress(z.data(), &len, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  z.resize(len);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  testing::fuzz_seed("receipt_image", out);
  return out;
}

// Keeps the default colour type 6 at 8 bits, so f must return four values from 0 to 255: red,
// green, blue, alpha.
PngPicture rgba(std::uint32_t w, std::uint32_t h,
             std::function<std::vector<std::uint16_t>(std::uint32_t, std::uint32_t)> f) {
  PngPicture p;
  p.width = w;
  p.height = h;
  p.sample = std::move(f);
  return p;
}

// Dot 9 of a row is in its second byte under mask 0x40. The caller keeps x and y inside the
// picture.
bool dot(const ReceiptBitmap& b, std::uint32_t x, std::uint32_t y) {
  return b.bits[static_cast<std::size_t>(y) * b.row_bytes() + x / 8] & (0x80 >> (x % 8));
}

// The ASSERT lines leave only this helper, so the calling test carries on after a failure. They
// also guard the reads below: there must be an error, with exactly one field, before fields()[0]
// is touched.
void expect_image_error(const Result<ReceiptBitmap>& r, const std::string& message) {
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is(ErrorKind::Validation));
  ASSERT_EQ(r.error().fields().size(), 1u);
  EXPECT_EQ(r.error().fields()[0].field, "image");
  EXPECT_EQ(r.error().fields()[0].message, message);
}

const std::string kBroken = "صورة الإيصال مش سليمة. جرّب تطبع تاني.";

TEST(EscposDecode, OpaqueColoursAgainstTheThreshold) {
  // Pure green weighs 587 * 255 / 1000 = 149 and prints, yellow comes to 225 and does not. Black
  // at alpha 96 over white gives 159, just below the threshold of 160; at alpha 95 it gives 160
  // and stays white.
  struct Case { std::uint16_t r, g, b, a; bool black; };
  const Case cases[] = {
      {159, 159, 159, 255, true},  {160, 160, 160, 255, false}, {255, 0, 0, 255, true},
      {0, 255, 0, 255, true},      {255, 255, 0, 255, false},   {0, 0, 0, 0, false},
      {0, 0, 0, 96, true},         {0, 0, 0, 95, false},        {255, 0, 255, 0, false},
  };
  for (const Case& c : cases) {
    auto png = make_png(rgba(1, 1, [&](auto, auto) { return std::vector<std::uint16_t>{c.r, c.g, c.b, c.a}; }));
    auto bm = decode_receipt_image(png, 576, kThreshold);
    ASSERT_TRUE(bm) << error::diagnostic(bm.error());
    EXPECT_EQ(bm->bits, Bytes{static_cast<std::uint8_t>(c.black ? 0x80 : 0x00)})
        << c.r << "," << c.g << "," << c.b << "," << c.a;
  }
}

TEST(EscposDecode, RowBytesAndPaddingBits) {
  // 570 dots: 72 bytes a row, the six bits past the width stay clear even
  // though the whole picture is black.
  auto png = make_png(rgba(570, 2, [](auto, auto) { return std::vector<std::uint16_t>{0, 0, 0, 255}; }));
  auto bm = decode_receipt_image(png, 576, kThreshold).value();
  EXPECT_EQ(bm.row_bytes(), 72u);
  ASSERT_EQ(bm.bits.size(), 144u);
  EXPECT_EQ(bm.bits[70], 0xFF);
  // Dots 568 and 569 are the top two bits of the last byte in the row, hence 0xC0.
  EXPECT_EQ(bm.bits[71], 0xC0);
  EXPECT_EQ(bm.bits[143], 0xC0);
  // A narrower picture keeps its own width.
  auto narrow = make_png(rgba(500, 1, [](auto, auto) { return std::vector<std::uint16_t>{255, 255, 255, 255}; }));
  EXPECT_EQ(decode_receipt_image(narrow, 576, kThreshold).value().row_bytes(), 63u);
}

TEST(EscposDecode, SizeLimitsNameThePaperWidth) {
  // Each limit is tried at its last accepted value and one past it, and the message must name the
  // limit that applied.
  auto white = [](auto, auto) { return std::vector<std::uint16_t>{255, 255, 255, 255}; };
  EXPECT_TRUE(decode_receipt_image(make_png(rgba(576, 1, white)), 576, kThreshold));
  expect_image_error(decode_receipt_image(make_png(rgba(577, 1, white)), 576, kThreshold),
                     "عرض صورة الإيصال لازم يكون 576 نقطة بالكتير.");
  EXPECT_TRUE(decode_receipt_image(make_png(rgba(384, 1, white)), 384, kThreshold));
  expect_image_error(decode_receipt_image(make_png(rgba(385, 1, white)), 384, kThreshold),
                     "عرض صورة الإيصال لازم يكون 384 نقطة بالكتير.");
  EXPECT_TRUE(decode_receipt_image(make_png(rgba(8, 20000, white)), 576, kThreshold));
  expect_image_error(decode_receipt_image(make_png(rgba(8, 20001, white)), 576, kThreshold),
                     "طول صورة الإيصال لازم يكون 20000 نقطة بالكتير.");
}

TEST(EscposDecode, NotAPngOrTruncatedIsBroken) {
  auto png = make_png(rgba(16, 16, [](auto, auto) { return std::vector<std::uint16_t>{0, 0, 0, 255}; }));
  expect_image_error(decode_receipt_image(Bytes{'h', 'e', 'l', 'l', 'o'}, 576, kThreshold), kBroken);
  expect_image_error(decode_receipt_image(Bytes{}, 576, kThreshold), kBroken);
  // IEND takes 12 bytes, so the other 8 come off IDAT: its CRC and the last 4 bytes of the zlib
  // stream, which are the checksum. The signature and IHDR stay whole, so the failure comes late
  // in decoding.
  Bytes cut(png.begin(), png.end() - 20);  // IDAT cut short, IEND gone
  expect_image_error(decode_receipt_image(cut, 576, kThreshold), kBroken);
  Bytes bad_crc = png;
  // The signature is 8 bytes, the length and type 8 more and the IHDR data 13, so offset 29 is the
  // first CRC byte.
  bad_crc[29] ^= 0xFF;  // inside IHDR's CRC
  expect_image_error(decode_receipt_image(bad_crc, 576, kThreshold), kBroken);
}

TEST(EscposDecode, EveryColourTypeGivesTheSameDots) {
  // One pattern of black and white, written in each PNG form.
  const std::uint32_t w = 13, h = 11;
  auto black = [](std::uint32_t x, std::uint32_t y) { return (x * 7 + y * 3) % 5 < 2; };
  std::vector<PngPicture> forms;
  PngPicture grey1{w, h, 0, 1, false, {}, {}, [&](auto x, auto y) { return std::vector<std::uint16_t>{static_cast<std::uint16_t>(black(x, y) ? 0u : 1u)}; }};
  forms.push_back(grey1);
  // 13 by 11 is large enough for all seven interlace passes to hold pixels.
  PngPicture grey16{w, h, 0, 16, true, {}, {}, [&](auto x, auto y) { return std::vector<std::uint16_t>{static_cast<std::uint16_t>(black(x, y) ? 0x1000u : 0xFFFFu)}; }};
  forms.push_back(grey16);
  // Red and yellow differ only in green, so this form depends on the grey weights: red gives 76
  // and prints, yellow 225.
  PngPicture rgb{w, h, 2, 8, true, {}, {}, [&](auto x, auto y) {
                return black(x, y) ? std::vector<std::uint16_t>{255, 0, 0} : std::vector<std::uint16_t>{255, 255, 0}; }};
  forms.push_back(rgb);
  // Palette entry 0 is black but made transparent by tRNS, so it reads white.
  PngPicture pal{w, h, 3, 2, false, {0, 0, 0, 10, 10, 10, 250, 250, 250}, {0}, [&](auto x, auto y) {
                return std::vector<std::uint16_t>{static_cast<std::uint16_t>(black(x, y) ? 1u : ((x + y) % 2 ? 0u : 2u))}; }};
  forms.push_back(pal);
  // The grey value is 0 for every pixel and only alpha differs, so a decoder that ignored alpha
  // would print the whole picture black.
  PngPicture ga16{w, h, 4, 16, false, {}, {}, [&](auto x, auto y) {
                 return black(x, y) ? std::vector<std::uint16_t>{0, 0xFFFF} : std::vector<std::uint16_t>{0, 0}; }};
  forms.push_back(ga16);
  for (const PngPicture& p : forms) {
    auto bm = decode_receipt_image(make_png(p), 576, kThreshold);
    ASSERT_TRUE(bm) << "colour type " << int(p.color_type) << ": " << error::diagnostic(bm.error());
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        ASSERT_EQ(dot(*bm, x, y), black(x, y)) << "type " << int(p.color_type) << " at " << x << "," << y;
  }
}

TEST(EscposBytes, KnownJobForATinyPicture) {
  // 10x2: row 0 has dots 0 and 9, row 1 is all black.
  auto png = make_png(rgba(10, 2, [](std::uint32_t x, std::uint32_t y) {
    const bool b = y == 1 || x == 0 || x == 9;
    return b ? std::vector<std::uint16_t>{0, 0, 0, 255} : std::vector<std::uint16_t>{255, 255, 255, 255};
  }));
  auto bm = decode_receipt_image(png, 384, kThreshold).value();
  // Ten dots need 2 bytes a row, sent low byte first as 02 00, then 2 rows as 02 00. Row 0 is 80
  // 40 and row 1 is FF C0. The cut 1D 56 42 04 comes before the drawer pulse.
  EXPECT_EQ(receipt_job(bm, true, true),
            (Bytes{0x1B, 0x40, 0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x02, 0x00, 0x80, 0x40, 0xFF, 0xC0,
                   0x1D, 0x56, 0x42, 0x04, 0x1B, 0x70, 0x00, 0x19, 0xFA}));
  // Without a cut the feed 1B 64 04 takes its place, so the paper still moves on.
  EXPECT_EQ(receipt_job(bm, false, false),
            (Bytes{0x1B, 0x40, 0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x02, 0x00, 0x80, 0x40, 0xFF, 0xC0,
                   0x1B, 0x64, 0x04}));
  EXPECT_EQ(drawer_kick_bytes(), (Bytes{0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA}));
}

TEST(EscposBytes, BandsOf128Rows) {
  struct Case { std::uint32_t height; std::vector<std::uint8_t> band_rows; };
  const Case cases[] = {{128, {0x80}}, {129, {0x80, 0x01}}, {256, {0x80, 0x80}}, {1, {0x01}}};
  for (const Case& c : cases) {
    // Built directly instead of through a PNG, since only the split into bands matters here.
    ReceiptBitmap bm{Bytes(static_cast<std::size_t>(72) * c.height, 0xAA), 576, c.height};
    auto bands = raster_bands(bm);
    // Each band adds an 8-byte header: 129 rows make two bands, 72 * 129 + 16 = 9304 bytes.
    ASSERT_EQ(bands.size(), 72u * c.height + 8 * c.band_rows.size()) << c.height;
    std::size_t at = 0;
    for (std::uint8_t rows : c.band_rows) {
      EXPECT_EQ(Bytes(bands.begin() + at, bands.begin() + at + 8),
                (Bytes{0x1D, 0x76, 0x30, 0x00, 72, 0x00, rows, 0x00}));
      at += 8 + 72u * rows;
    }
  }
}

// Reads a job's bands back into dots and compares them with the picture's
// own pixels, so header, order and bit layout are all checked together.
TEST(EscposBytes, RasterDecodesBackToThePicture) {
  // The fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // 301 dots take 38 bytes, which leaves 3 padding dots a row, and 300 rows split into bands of
  // 128, 128 and 44.
  const std::uint32_t w = 301, h = 300;
  std::vector<std::array<std::uint16_t, 4>> pixels(static_cast<std::size_t>(w) * h);
  for (auto& p : pixels) p = {std::uint16_t(rng() % 256), std::uint16_t(rng() % 256), std::uint16_t(rng() % 256), std::uint16_t(rng() % 256)};
  auto at = [&](std::uint32_t x, std::uint32_t y) { return pixels[static_cast<std::size_t>(y) * w + x]; };
  auto png = make_png(rgba(w, h, [&](auto x, auto y) {
    auto p = at(x, y);
    return std::vector<std::uint16_t>{p[0], p[1], p[2], p[3]};
  }));
  auto job = receipt_job(decode_receipt_image(png, 576, kThreshold).value(), true, false);

  ASSERT_EQ(Bytes(job.begin(), job.begin() + 2), (Bytes{0x1B, 0x40}));
  std::size_t pos = 2;
  std::uint32_t y = 0;
  // The cut also starts with 1D, so the second byte is what tells a band from the end of the
  // raster.
  while (job[pos] == 0x1D && job[pos + 1] == 0x76) {
    const std::uint32_t rb = job[pos + 4] | (job[pos + 5] << 8);
    const std::uint32_t rows = job[pos + 6] | (job[pos + 7] << 8);
    ASSERT_EQ(rb, 38u);
    pos += 8;
    // y runs on across bands while r restarts in each, so a lost, repeated or swapped band shows
    // up as wrong dots.
    for (std::uint32_t r = 0; r < rows; ++r, ++y) {
      for (std::uint32_t x = 0; x < rb * 8; ++x) {
        const bool printed = job[pos + r * rb + x / 8] & (0x80 >> (x % 8));
        // Dots past the picture's width are padding and must stay unprinted.
        bool expect = false;
        if (x < w) {
          auto p = at(x, y);
          // Integer division drops the fraction here and again in the blend below. Rounding
          // instead would move pixels that lie at the threshold.
          const std::uint32_t l = (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
          expect = (l * p[3] + 255 * (255 - p[3])) / 255 < 160;
        }
        ASSERT_EQ(printed, expect) << x << "," << y;
      }
    }
    pos += rows * rb;
  }
  EXPECT_EQ(y, h);
  EXPECT_EQ(Bytes(job.begin() + pos, job.end()), (Bytes{0x1D, 0x56, 0x42, 0x04}));
}

}  // namespace
}  // namespace tarvo::escpos
