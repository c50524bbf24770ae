/*
 * Serves files out of a table of Brotli-compressed entries. A requested path is percent-decoded
 * and normalised into three keys, tried from the most exact on, and `resolve` adds a last try with
 * the page itself. The first key whose payload decompresses gives the answer. Its type is judged
 * from the decompressed bytes and the path, and a page also gets the caller's policy extended with
 * its script sources. Functions keep no state between calls: they read the caller's table and work
 * in local buffers.
 */
#include "apps/desktop/assets.h"

#include <brotli/decode.h>

#include <array>
#include <cctype>
#include <vector>

namespace tarvo::assets {

namespace {

// A linear scan, so the first of two equal keys wins. The pointer leads into the table's own
// entries and is valid only as long as they are.
const Entry* find(const Table& table, std::string_view key) {
  for (const auto& e : table.entries) {
    // An empty key never matches. `candidates_of` can produce one: "//" loses its last slash, then
    // its first, and no component is left.
    if (e.key == key && !e.key.empty()) return &e;
  }
  return nullptr;
}

// Returns -1 for a character that is no hex digit; `percent_decode` tests for it before combining
// two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces invalid UTF-8 sequences with U+FFFD, one per maximal bad prefix.
std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // Stays 0 for a byte that cannot lead a sequence: a stray continuation byte, 0xC0, 0xC1, or
    // 0xF5 and above.
    std::size_t len = 0;
    char32_t min = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, min = 0x10000;
    }
    // On failure one U+FFFD replaces the lead byte and the continuation
    // bytes that still fitted it (the maximal bad prefix).
    std::size_t good = 1;
    bool ok = len > 0;
    // Keeps the lead byte's payload bits. For D8 A8, 0xD8 & 0x1F is 0x18, and (0x18 << 6) | 0x28
    // gives U+0628.
    char32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if (i + k >= s.size()) {
        ok = false;
        break;
      }
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
      good = k + 1;
    }
    // A complete sequence can still be overlong, a surrogate or beyond U+10FFFF. Then only the
    // lead byte is consumed, and the rest come round again as stray bytes: E0 80 80 decodes to 0,
    // below 0x800, and yields three U+FFFD.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
      good = 1;
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += good;
    }
  }
  return out;
}

// Only `s` is folded, so `prefix` must be given in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

std::optional<std::string> sniff(std::string_view b) {
  auto starts = [&](std::string_view sig) { return b.starts_with(sig); };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  // The explicit length is needed because the signature starts with a zero byte, where a plain
  // literal would end.
  if (starts(std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
  if (starts("wOFF") || starts("wOF2")) return "application/font-woff";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // The size test must come first: substr throws when its start lies past the end.
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("%PDF-")) return "application/pdf";
  // HTML: after a byte-order mark and white space, a doctype or a tag that
  // only a document opens with.
  std::string_view t = b;
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  while (!t.empty() && (t[0] == ' ' || t[0] == '\t' || t[0] == '\n' || t[0] == '\r')) t.remove_prefix(1);
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<title"}) {
    if (starts_with_ci(t, tag)) return "text/html";
  }
  return std::nullopt;
}

std::string by_extension(std::string_view path) {
  auto slash = path.rfind('/');
  // Only the last component counts, so a dot in a folder name is no extension: "a.b/c" has none.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext;
  for (char c : name.substr(dot + 1)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
  if (ext == "csv") return "text/csv";
  if (ext == "html") return "text/html";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "json") return "application/json";
  if (ext == "jsonld") return "application/ld+json";
  if (ext == "mp4") return "video/mp4";
  if (ext == "bin") return "application/octet-stream";
  if (ext == "rtf") return "application/rtf";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt") return "text/plain";
  // An unknown extension counts as HTML, while a name without a dot is plain bytes.
  return "text/html";
}

}  // namespace

std::optional<std::string> get(const Table& table, std::string_view key) {
  const Entry* e = find(table, key);
  if (!e) return std::nullopt;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(e->payload.size());
  std::array<uint8_t, 4096> buf;
  const uint8_t* next_in = e->payload.data();
  std::size_t avail_in = 0;
  std::size_t fed = 0;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    // Refills only when the decoder asks, at which point it has consumed the previous piece. When
    // it needs more output instead, next_in and avail_in must stay as it left them. An empty
    // payload breaks out below on the first pass and counts as a failure.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (fed == e->payload.size()) break;  // the stream ends early
      avail_in = std::min<std::size_t>(4096, e->payload.size() - fed);
      next_in = e->payload.data() + fed;
      fed += avail_in;
    }
    uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is the room left over, so the difference is what this call wrote, possibly
    // nothing.
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS || r == BROTLI_DECODER_RESULT_ERROR) break;
  }
  bool ok = r == BROTLI_DECODER_RESULT_SUCCESS;
  BrotliDecoderDestroyInstance(st);
  if (!ok) return std::nullopt;
  return out;
}

std::string percent_decode(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both digits must lie inside the path: "%41" passes with 0 + 2 < 3, "%4" does not and keeps
    // its "%".
    if (path[i] == '%' && i + 2 < path.size()) {
      int h = hex_value(path[i + 1]), l = hex_value(path[i + 2]);
      if (h >= 0 && l >= 0) {
        raw += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    raw += path[i];
  }
  return valid_utf8(raw);
}

std::string content_type(std::string_view bytes, std::string_view path) {
  // Tested before the bytes, since `sniff` has no signature for SVG.
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (auto t = sniff(bytes)) return *t;
  return by_extension(path);
}

std::string policy_with_scripts(std::string_view csp, std::span<const std::string_view> global,
                                std::span<const std::string_view> page) {
  std::string extra;
  for (auto s : global) extra += " " + std::string(s);
  for (auto s : page) extra += " " + std::string(s);
  std::string out(csp);
  if (extra.empty()) return out;
  auto at = out.find("script-src");
  if (at == std::string::npos) return out + "; script-src 'self'" + extra;
  // The sources go at the end of the directive, before its semicolon: "script-src 'self'; x" with
  // 'a' becomes "script-src 'self' 'a'; x".
  auto end = out.find(';', at);
  out.insert(end == std::string::npos ? out.size() : end, extra);
  return out;
}

namespace {

// The table's keys a requested path may name, most exact first.
std::vector<std::string> candidates_of(std::string_view requested) {
  std::string_view p = requested;
  // One trailing slash is dropped, so "/docs/" gives the same keys as "/docs".
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.empty()) path = "index.html";
  else if (path.starts_with('/')) path.erase(0, 1);

  std::string key;
  std::string comp;
  // Ends a component. Empty ones are skipped, so "//assets//x.js" becomes "/assets/x.js", and a
  // key that is not empty starts with one slash.
  auto flush = [&] {
    if (!comp.empty()) key += "/" + comp;
    comp.clear();
  };
  for (char c : path) {
    if (c == '/' || c == '\\') flush();
    else comp += c;
  }
  flush();

  // Keys are never made of "." or ".." components, so those cannot climb out
  // of the table; they simply name no file.
  return {key, key + ".html", key + "/index.html", path};
}

}  // namespace

const Entry* lookup(const Table& table, std::string_view requested) {
  auto c = candidates_of(requested);
  // Stops before the fourth string, which is the decoded path and not a key. Payloads are not
  // decompressed here, so an entry is returned even if `get` would fail on it.
  for (std::size_t i = 0; i < 3; ++i) {
    if (const Entry* e = find(table, c[i])) return e;
  }
  return nullptr;
}

std::optional<Answer> resolve(const Table& table, std::string_view requested,
                              std::optional<std::string_view> csp) {
  auto found = candidates_of(requested);
  // Copied before its slot is reused for the fallback page, because the content type is judged by
  // the requested path.
  const std::string path = found.back();
  found.back() = "/index.html";
  for (const auto& k : found) {
    auto bytes = get(table, k);
    // A payload that does not decompress is passed over like a missing key.
    if (!bytes) continue;
    Answer a;
    a.content_type = content_type(*bytes, path);
    if (k.ends_with(".html") && csp) {
      // Not null: `get` has just found this key in the same table.
      const Entry* e = find(table, k);
      a.csp = policy_with_scripts(*csp, table.global_digests, e->script_digests);
    }
    a.bytes = std::move(*bytes);
    return a;
  }
  return std::nullopt;
}

}  // namespace tarvo::assets
