// core/people/devices.h
//
// The shop's other computers and tablets. The owner registers a device under
// a name and the user who works on it; the device types a six-digit one-time
// pairing code (600 seconds) once and receives a device token, which it then
// presents to the API. Codes and tokens are stored only as SHA-256 hex of
// their text. Wrong codes count for the address that sent them: the fifth
// in a row locks pairing for that address alone, 60 seconds and twice as
// long for each further lock while it keeps guessing (table pairing_locks).
// Each wrong code also counts on every open code, and a code that has taken
// 20 is voided, however many addresses the guesses came from.
//
// A device is known everywhere by its name (the `device` columns of
// invoices, shifts, movements and the audit log), so renaming moves its
// unfinished work and revoking parks its open sale. The main device is not
// a row: its name "الجهاز الرئيسي" is reserved. Each device may have its own
// receipt printer.
//
// One connection, one domain call at a time.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/actor.h"
#include "core/base/error.h"
#include "core/store/sqlite.h"

namespace tarvo::devices {

inline constexpr std::string_view kMainDeviceName = "الجهاز الرئيسي";
inline constexpr std::int64_t kCodeSeconds = 600;
inline constexpr std::int64_t kPairingLockAfter = 5;
inline constexpr std::int64_t kPairingLockSeconds = 60;
inline constexpr std::int64_t kPairingLockMaxSeconds = 3600;
inline constexpr std::int64_t kCodeWrongGuesses = 20;

enum class DevicePrinterKind : std::uint8_t { None, System, Network };
// "none", "system", "network".
std::string_view printer_kind_text(DevicePrinterKind kind);
// "system" and "network" by their text; anything else is none.
DevicePrinterKind printer_kind_from(std::string_view text);

struct DevicePrinter {
  DevicePrinterKind kind = DevicePrinterKind::None;
  std::string name;     // the print queue, for kind system
  std::string address;  // "host:port", for kind network
  std::int64_t paper_mm = 80;
  bool auto_print = true;
  bool open_drawer = true;
  bool operator==(const DevicePrinter&) const = default;
};

struct Device {
  std::int64_t id = 0;
  std::string name;
  std::int64_t user_id = 0;
  std::string user_name;
  std::string created_at;
  std::optional<std::string> paired_at;
  std::optional<std::string> last_seen_at;
  std::string last_ip;
  std::optional<std::string> revoked_at;
  DevicePrinter printer;
  // Its latest code was voided by wrong guesses.
  bool code_stopped = false;
  bool operator==(const Device&) const = default;
};

struct DeviceInput {
  std::string name;
  std::optional<std::int64_t> user_id;
};

struct PairingCode {
  std::string code;  // six ASCII digits, handed out once
  std::string expires_at;
  std::int64_t device_id = 0;
  bool operator==(const PairingCode&) const = default;
};

struct CreatedDevice {
  Device device;
  PairingCode code;
};

struct PairedDevice {
  Device device;
  std::string token;  // 64 lower-case hex characters, handed out once
};

struct CheckedInput {
  std::string name;
  std::int64_t user_id = 0;
};

// SHA-256 of the bytes as 64 lower-case hex characters.
std::string sha256_hex(std::string_view bytes);
// The six-digit code of one 32-bit draw; none when the draw must be redrawn
// (4,294,000,000 or more, so every code is equally likely).
std::optional<std::string> code_from_draw(std::uint32_t value);

// Devices in use first, then revoked ones; newest first within each.
Result<std::vector<Device>> list(Db& db, const Actor& actor);
Result<Device> get(Db& db, std::int64_t id);
Result<CreatedDevice> create(Db& db, const Actor& actor, const DeviceInput& in);
// A new name moves the device's open and held invoices and open shift to it
// (not for a revoked device, whose old name another device may carry now).
Result<Device> update(Db& db, const Actor& actor, std::int64_t id, const DeviceInput& in);
Result<Device> revoke(Db& db, const Actor& actor, std::int64_t id);
// Voids the earlier codes; the device keeps its token until the new code pairs.
Result<PairingCode> new_pairing_code(Db& db, const Actor& actor, std::int64_t id);
Result<PairedDevice> pair(Db& db, std::string_view code, std::string_view client_ip);
// The device in use behind a token, written nothing: `sight_due` when
// find_by_token would record this sight.
struct TokenLookup {
  std::optional<Device> device;
  bool sight_due = false;
};
Result<TokenLookup> look_up_token(Db& db, std::string_view token, std::string_view client_ip);
// The device in use behind a token, recording when and from where it was
// last seen (at most one write per 30 seconds per device and address).
Result<std::optional<Device>> find_by_token(Db& db, std::string_view token,
                                            std::string_view client_ip);
Result<bool> is_active(Db& db, std::int64_t id);
// Runs inside the caller's transaction.
Result<PairingCode> issue_code(Db& db, std::int64_t device_id);
Result<CheckedInput> check_input(Db& db, const DeviceInput& in,
                                 std::optional<std::int64_t> editing);

// The device's own receipt printer. Needs manage_users; a revoked device's
// printer can still be set.
Result<Device> set_printer(Db& db, const Actor& actor, std::int64_t id, const DevicePrinter& in);

// Adds `key` with the kind's text to a JSON object being built.
void printer_kind_field(nlohmann::json& object, std::string_view key, DevicePrinterKind kind);
// {kind, name, address, paper_mm, auto_print, open_drawer}.
nlohmann::json printer_json(const DevicePrinter& printer);

}  // namespace tarvo::devices
