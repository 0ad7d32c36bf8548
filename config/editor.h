// The zkfig driver: the screen frame, the six panels over the record, and
// the save and closing lines at the end.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/config_record.h"

namespace config {

inline constexpr std::string_view maker_notice = "(C) Zendak Software";

// Sets base_io_address and irq to the standard values of the COM port.
void set_port_defaults(ConfigRecord& record);

// Runs the panels over `record` (already loaded) on a terminal of at least
// 80x25, saves it and prints the closing lines. Returns the exit status: 0,
// 1 when the terminal cannot be driven (nothing saved) or zendak.cnf could
// not be written, 130 when interrupted by SIGINT, SIGTERM or SIGHUP (zendak.cnf is
// then left alone).
int run_editor(ConfigRecord& record, std::int16_t palette_override, const dos::Replacement& plan);

}  // namespace config
