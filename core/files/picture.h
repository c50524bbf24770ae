// core/files/picture.h
//
// The pictures a user uploads (the logo, the stamp) are decoded once, whole,
// when they arrive: a cut or damaged file is refused then, instead of
// breaking every receipt and statement that shows it later. PNG and JPEG
// keep the same caps: at most kMaxPixels pixels, checked from the header
// before anything of the picture is allocated, and decoded a row at a time.
// A JPEG's decoder also holds at most kMaxJpegMemory (a progressive file
// keeps all its coefficients) and reads at most kMaxJpegScans scans.
// Bytes after a picture's end (a PNG's IEND, a JPEG's end marker) are not
// read: phone cameras write such bytes, and every viewer stops there too.
//
// Pure functions over bytes; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvo::picture {

inline constexpr std::uint64_t kMaxPixels = 64u * 1024u * 1024u;
inline constexpr std::size_t kMaxJpegMemory = 64u << 20;
inline constexpr int kMaxJpegScans = 100;

struct Size {
  std::uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// The picture's size when the whole PNG decodes within the caps.
std::optional<Size> png_decodes(std::string_view bytes);
// The picture's size when the whole JPEG decodes within the caps, without a
// warning of corrupt data (libjpeg's way of going on over a cut or damaged
// scan).
std::optional<Size> jpeg_decodes(std::string_view bytes);

}  // namespace tarvo::picture
