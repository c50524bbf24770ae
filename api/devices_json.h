// api/devices_json.h
//
// The JSON forms of the shop's devices and of joining one over the local
// network: the device with its printer, the network report, the pairing
// answers, and the strict reader's list of printer kinds. Direct forms
// (`*_json` on a record, ordered_json) keep the record's declared key
// order; the pairing answers are built objects with their keys in byte
// order at every depth. Every key is always written, an absent optional
// value as null. Pure; callers include <nlohmann/json.hpp>.
#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/frame/input.h"
#include "api/lan.h"
#include "core/people/devices.h"

namespace tarvo::api::routes {

nlohmann::ordered_json device_printer_json(const devices::DevicePrinter& p);
nlohmann::ordered_json device_json(const devices::Device& d);
nlohmann::ordered_json devices_json(const std::vector<devices::Device>& ds);
nlohmann::json serialize_device(const devices::Device& d);

nlohmann::ordered_json network_info_json(const lan::NetworkInfo& n);
// {code, expires_at, qr_svg, url}.
nlohmann::json serialize_pairing_code(const lan::PairingCode& p);
// POST /api/devices: {device, pairing}.
nlohmann::json created_device_json(const devices::Device& d, const lan::PairingCode& p);
// POST /api/devices/{id}/code: {pairing}.
nlohmann::json pairing_answer_json(const lan::PairingCode& p);

// "none", "system", "network" in the order of devices::DevicePrinterKind.
const input::EnumDesc& device_printer_kind_enum();

}  // namespace tarvo::api::routes
