// api/lan.h
//
// Other devices of the shop join over the local network: the owner adds a
// device and hands it a one-time pairing code, shown with a link and a QR
// picture of it. The records the pairing and network answers carry; the
// routes come with the LAN group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::api::lan {

// Every member may be unknown.
struct NetworkInfo {
  std::optional<std::string> ip;   // this computer on the local network
  std::optional<std::int64_t> port;
  std::optional<std::string> url;  // what other devices open
  std::optional<bool> public_network;  // as the firewall probe reports
  std::optional<bool> firewall_rule;
  bool operator==(const NetworkInfo&) const = default;
};

// A new pairing code as the pairing answers give it.
struct PairingCode {
  std::string code;  // six digits
  std::string expires_at;
  std::optional<std::string> url;     // base address + "/#/pair/" + code
  std::optional<std::string> qr_svg;  // a QR picture of url
  bool operator==(const PairingCode&) const = default;
};

}  // namespace tarvo::api::lan
