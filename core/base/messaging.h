// core/base/messaging.h
//
// WhatsApp click-to-chat links: a phone number turned into the
// international digits the service wants, and a message percent-encoded
// into the link the front end opens. Pure; writes nothing; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace tarvo::messaging {

// The beginning of every click-to-chat link built here; the only links the
// server opens for the page.
inline constexpr std::string_view kLinkPrefix = "https://wa.me/";

struct WhatsappLink {
  std::string number;  // international digits, such as 201012345678
  std::string text;   // the message as given
  std::string url;    // https://wa.me/<digits>?text=<encoded message>
  bool operator==(const WhatsappLink&) const = default;
};

// The number in international digits, or Validation on the field `phone`:
// "اكتب رقم واتساب العميل." when empty, "رقم الواتساب مش مكتوب صح. اكتبه زي
// 01012345678." when it is not a phone number.
Result<std::string> whatsapp_number(std::string_view text);

// Every UTF-8 byte outside A-Z, a-z, 0-9 and "-._~" becomes %XX.
std::string percent_encode(std::string_view text);

Result<WhatsappLink> whatsapp_link(std::string_view phone, std::string_view message);

// {"number", "text", "url"} in that order.
std::string to_json(const WhatsappLink& link);

}  // namespace tarvo::messaging
