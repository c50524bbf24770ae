// api/print_jobs.h
//
// The print job shared by the receipt and drawer routes: a finished byte job
// goes to the receipt printer of the calling device, through the system's
// printer bridge (a CUPS raw queue) or over TCP to a network printer. The
// job runs on the request's own worker without the database mutex, so a
// slow or dead printer holds up nothing but its own request; two jobs may
// run at once, even to one printer. Callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "api/frame/error.h"
#include "api/frame/lib.h"
#include "core/sales/receipts.h"

namespace tarvo::api::sales_routes {

struct NetworkTimeouts {
  std::chrono::milliseconds connect{4000};
  std::chrono::milliseconds write{10000};
};

// One TCP connection to "host:port" (9100 when no port is given), the first
// resolved address only; every byte written, nothing read back. A peer that
// closes early is an error text, never a signal.
std::expected<void, Failure> send_to_network_printer(const std::string& address,
                                                     std::span<const std::uint8_t> bytes,
                                                     NetworkTimeouts limits = {});

// By kind: system through the bridge, network over TCP, anything else
// "no direct printer".
std::expected<void, Failure> print_dispatch(receipts::PrinterKind kind,
                                            const std::string& system_name,
                                            const std::string& network_address,
                                            std::span<const std::uint8_t> bytes,
                                            PrinterBridge& bridge);

// The dispatch with its failure logged ("printing failed") and answered as
// 503 "printer" with the sentence of the target's kind; a fault of the
// dispatch is 500 "internal".
std::expected<void, ApiError> run_print_job(const AppState& state,
                                            const receipts::PrinterSettings& target,
                                            std::vector<std::uint8_t> bytes);

}  // namespace tarvo::api::sales_routes
