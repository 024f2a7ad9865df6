/*
 * Trims before parsing, so " 3 " reads as level 3.
 */
#include "seats/text.h"

#include "core/front_matter.h"
#include "core/text.h"

namespace qv::seats {

std::optional<std::uint32_t> parse_update_level(std::string_view text) { return core::parse_u32(core::trim(text)); }

}  // namespace qv::seats
