// apps/desktop/api_port.h
//
// The API listener's port. 7319 when it is free; else the port the
// listener served on at its last start, kept in the data folder, so open
// tabs and paired devices find the program again after a restart; else a
// free port of the system's choice. The port taken is kept for the next
// start. Runs once, on the starting thread, before the server serves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace tarvo::api_port {

inline constexpr std::uint16_t kPort = 7319;

// Binds the listener on a port: the port bound, or below 0 with errno set
// (0 asks the system for a free one).
using Bind = std::function<int(int port)>;

// The port kept by the last start (backup::kApiPortFile in the data
// folder, written by a replacing write, 0600), when the file holds one;
// read as a kept file (core/store/kept_file.h), so a folder, a pipe or a
// device under that name is none.
std::optional<std::uint16_t> kept_port(const std::filesystem::path& data_folder);

// Binds as above and keeps the port taken (a failure to keep it is logged,
// never the start's; a name that is no file of the program's is left
// alone). Below 0 with errno of the last bind when none binds.
int bind(const Bind& bind, const std::filesystem::path& data_folder);

}  // namespace tarvo::api_port
