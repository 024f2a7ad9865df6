// Plain ASCII text rules for program output and small files the back end
// reads.
#pragma once

#include <string_view>

namespace qv::core {

// Without leading and trailing ASCII white space (space, tab, line feed,
// carriage return, form feed, vertical tab). Other bytes, including the
// Unicode spaces, stay.
std::string_view trim_ascii(std::string_view text);

}  // namespace qv::core
