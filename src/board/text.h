// Text rules the board shares: the line split of TODO.md and of agent
// answers. (Its request records decode with core's strict decoder,
// json_decode::decode_record.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::board {

// Lines end at each line feed; a carriage return just before it goes with
// it; text after the last line feed is the last line; a final line feed
// starts no empty line.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace qv::board
