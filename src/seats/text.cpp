#include "seats/text.h"

#include "core/front_matter.h"
#include "core/text.h"

namespace qv::seats {

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

std::optional<std::uint32_t> parse_update_level(std::string_view text) { return core::parse_u32(core::trim(text)); }

}  // namespace qv::seats
