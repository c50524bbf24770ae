/*
 * Turns a typed phone and a message into a chat link: the phone is trimmed, normalised and
 * rewritten as international digits, the message is percent-encoded, and both are joined behind
 * the fixed prefix. A bad phone stops the chain with a field error before any link is built. The
 * JSON writer uses an ordered object so that the keys keep their insertion order.
 */
#include "core/base/messaging.h"

#include <nlohmann/json.hpp>

#include "core/base/text.h"

namespace tarvo::messaging {

Result<std::string> whatsapp_number(std::string_view typed) {
  std::string_view trimmed = text::trim(typed);
  if (trimmed.empty()) return fail(error::validation_field("phone", "اكتب رقم واتساب العميل."));
  auto canonical = text::normalize_mobile(trimmed);
  if (!canonical)
    return fail(error::validation_field(
        "phone", "رقم الواتساب مش مكتوب صح. اكتبه زي 01012345678."));
  return text::phone_for_whatsapp(*canonical);
}

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  // Unsigned, so the shift yields 0 to 15 for bytes above 0x7F too: 0xD8 gives D and 8, where a
  // negative char would index before kHex.
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

Result<WhatsappLink> whatsapp_link(std::string_view phone, std::string_view message) {
  TRY(std::string digits, whatsapp_number(phone));
  WhatsappLink link;
  link.url = std::string(kLinkPrefix) + digits + "?text=" + percent_encode(message);
  link.number = std::move(digits);
  link.text = std::string(message);
  return link;
}

std::string to_json(const WhatsappLink& link) {
  nlohmann::ordered_json j;
  j["number"] = link.number;
  j["text"] = link.text;
  j["url"] = link.url;
  return j.dump();
}

}  // namespace tarvo::messaging
