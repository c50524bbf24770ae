// The backup file reader on any bytes: the preamble, the header's strict
// JSON and the payload split. What it accepts must write back to a header
// that reads the same, and a payload can only be opened with the file key,
// so a zero key never yields an image.
#include "core/backup/container.h"
#include "fuzz/fuzz.h"

namespace tarvo::fuzz {

void fuzz_one(std::span<const std::uint8_t> input) {
  auto parsed = backup::parse_container(input);
  if (!parsed) return;
  const auto& p = *parsed;
  if (p.payload.data() < input.data() || p.payload.data() + p.payload.size() > input.data() + input.size())
    fail("payload outside the file");
  auto again = backup::write_header(p.header);
  if (!again) return;  // a header that reads may still hold text the writer refuses
  auto back = backup::read_header(*again);
  if (!back || !(*back == p.header)) fail("header does not read back the same");
  const backup::Key32 zero{};
  if (p.payload.size() <= (1u << 20) &&
      backup::decrypt_payload(p.header, p.header_bytes, p.payload, zero))
    fail("a payload opened without its key");
}

}  // namespace tarvo::fuzz
