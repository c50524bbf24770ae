// The JSON of the keys file and of the key envelope, and the strict reader
// both they and the backup header use. No database here: the backup file
// reader and its fuzz target link this alone.
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/people/backup_keys.h"

namespace tarvo::backup {
namespace {

using nlohmann::json;

// The order matters: envelope_from_json collects the values by index and hands them to KeyEnvelope
// by position. As they are all texts, a swapped pair would still compile and end up in the wrong
// fields.
constexpr std::array<std::string_view, 5> kEnvelopeMembers = {
    "updated_at", "password_salt", "data_key_password", "recovery_salt", "data_key_recovery"};
// Used twice by read_keys_json: these names must be present, and they must not repeat at the top
// level.
constexpr std::array<std::string_view, 5> kKeysFileMembers = {
    "format", "shop_name", "backup_public", "backup_private_wrapped", "keys"};

bool in(std::span<const std::string_view> set, std::string_view key) {
  for (auto k : set)
    if (k == key) return true;
  return false;
}

}  // namespace

nlohmann::ordered_json envelope_json(const auth::KeyEnvelope& e) {
  // ordered_json keeps the order of insertion, where plain json would sort the members by name.
  nlohmann::ordered_json keys = nlohmann::ordered_json::object();
  keys["updated_at"] = e.updated_at;
  keys["password_salt"] = e.password_salt;
  keys["data_key_password"] = e.data_key_password;
  keys["recovery_salt"] = e.recovery_salt;
  keys["data_key_recovery"] = e.data_key_recovery;
  return keys;
}

bool is_envelope_member(std::string_view key) { return in(kEnvelopeMembers, key); }

std::optional<auth::KeyEnvelope> envelope_from_json(const json& v) {
  if (!v.is_object()) return std::nullopt;
  // Points into v, which must stay alive until the texts are copied out below. Members beyond the
  // five are ignored.
  std::array<const json*, 5> got{};
  for (std::size_t i = 0; i < kEnvelopeMembers.size(); ++i) {
    auto it = v.find(std::string(kEnvelopeMembers[i]));
    if (it == v.end() || !it->is_string()) return std::nullopt;
    got[i] = &*it;
  }
  return auth::KeyEnvelope{got[0]->get<std::string>(), got[1]->get<std::string>(),
                           got[2]->get<std::string>(), got[3]->get<std::string>(),
                           got[4]->get<std::string>()};
}

Result<std::string> write_keys_json(const KeysFile& file) {
  try {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["format"] = file.format;
    doc["shop_name"] = file.shop_name;
    doc["backup_public"] = file.backup_public;
    doc["backup_private_wrapped"] = file.backup_private_wrapped;
    doc["keys"] = envelope_json(file.keys);
    // Text outside ASCII, such as an Arabic shop name, is written as it is. dump throws on a text
    // that is not valid UTF-8, and the catch turns that into a Json error.
    return doc.dump(2, ' ', false);
  } catch (const std::exception& e) {
    return fail(CoreError::json(e.what()));
  }
}

std::optional<KeysFile> read_keys_json(std::string_view bytes) {
  // The path is empty in the top object and {"keys"} inside the envelope. So a second "shop_name"
  // at the top refuses the file, while a repeated unknown member does not.
  auto doc = parse_json_strict(bytes, [](const std::vector<std::string>& path, const std::string& key) {
    if (path.empty()) return in(kKeysFileMembers, key);
    if (path.size() == 1 && path[0] == "keys") return is_envelope_member(key);
    return false;
  });
  if (!doc || !doc->is_object()) return std::nullopt;
  const json& v = *doc;
  // Must come before the lookups below: operator[] on a const json has no defined result for a
  // missing member.
  for (auto k : kKeysFileMembers)
    if (!v.contains(std::string(k))) return std::nullopt;
  const json& format = v["format"];
  // The parser stores 1 as unsigned and a number with a minus sign as signed, so the second test
  // lets "-0" through and stops -1. 1.0 is a float and is refused.
  if (!format.is_number_unsigned() && !(format.is_number_integer() && format.get<std::int64_t>() >= 0))
    return std::nullopt;
  // Checked before narrowing: 4294967296 would otherwise become format 0.
  if (format.get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
  for (auto k : {"shop_name", "backup_public", "backup_private_wrapped"})
    if (!v[k].is_string()) return std::nullopt;
  auto keys = envelope_from_json(v["keys"]);
  if (!keys) return std::nullopt;
  return KeysFile{static_cast<std::uint32_t>(format.get<std::uint64_t>()),
                  v["shop_name"].get<std::string>(), v["backup_public"].get<std::string>(),
                  v["backup_private_wrapped"].get<std::string>(), std::move(*keys)};
}

std::optional<json> parse_json_strict(
    std::string_view text,
    const std::function<bool(const std::vector<std::string>& path, const std::string& key)>&
        repeat_fails) {
  // One frame per open object or array: the member name it sits under and
  // the members seen so far.
  struct Frame {
    bool object = false;
    std::unordered_set<std::string> seen;
  };
  std::vector<Frame> frames;
  std::vector<std::string> path;  // member names of the open objects, below the top
  // The last member name read. It is used when the member's value turns out to be an object or
  // array.
  std::string pending;
  bool repeated = false;
  // Returning false from a parser callback would drop a value but not fail the parse, so it
  // returns true throughout and a bad repeat is remembered in repeated.
  auto cb = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::key: {
        pending = parsed.get<std::string>();
        if (!frames.empty() && frames.back().object) {
          // A set, not a list: a hostile header of many members must not
          // cost their square.
          bool again = !frames.back().seen.insert(pending).second;
          if (again && repeat_fails(path, pending)) repeated = true;
        }
        break;
      }
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        bool object = event == json::parse_event_t::object_start;
        // Must run before the new frame is pushed, as it asks the parent whether the value sits
        // under a name or in an array, noted as "[]". The top value adds nothing, so path stays
        // one shorter than frames: in {"keys":{"a":1}} the inner object has path {"keys"} and two
        // frames.
        if (!frames.empty()) path.push_back(frames.back().object ? pending : std::string("[]"));
        frames.push_back(Frame{object, {}});
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        // Tested after the frame is gone: closing the top value leaves no frames, and it had added
        // no name to take back.
        if (!path.empty() && !frames.empty()) path.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  // With exceptions off, a syntax error or text after the value gives a discarded value, caught
  // below.
  json v = json::parse(text.begin(), text.end(), cb, false);
  if (v.is_discarded() || repeated) return std::nullopt;
  return v;
}

}  // namespace tarvo::backup
