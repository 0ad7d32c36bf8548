// File sets: a data file and its index file made available together from
// one definition.
#pragma once

#include <cstdint>

#include "isam/isam.h"

namespace isam {

// The data file number of def when all the numbers it needs are free; else
// the negative of the code (46 in use, 22 beyond the configured numbers).
std::int16_t choose_file_numbers(IsamFileDef& def);

}  // namespace isam
