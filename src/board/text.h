// Text rules the board shares: the line split of TODO.md and of agent
// answers, and the strict decoding of the board's request records with a
// message that names what did not fit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::board {

// Lines end at each line feed; a carriage return just before it goes with
// it; text after the last line feed is the last line; a final line feed
// starts no empty line.
std::vector<std::string> split_lines(std::string_view text);

// One member of a request record: every member of the board's requests is
// text, required or optional.
struct TextField {
    const char* name;
    bool required;
    std::string* required_out = nullptr;
    std::optional<std::string>* optional_out = nullptr;
};

// Decodes `payload` as the record `record` (named in messages as "struct
// <record>"): an object by member names or an array by position, strictly
// (one JSON value, no member twice). Nothing on success, else the message.
std::optional<std::string> decode_record(std::string_view payload, std::string_view record,
                                         const std::vector<TextField>& fields);

}  // namespace qv::board
