// Semantic versions (MAJOR.MINOR.PATCH, optional -pre-release and +build) and
// their order. An update is offered only when its version orders above the
// running one; pre-release and build parts take part in that order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated identifiers, empty when none
    std::vector<std::string> build;  // dot-separated identifiers, empty when none
};

// Strict parse: no leading "v", no white space, no leading zeros in the three
// numbers or in numeric pre-release identifiers, no empty identifiers, only
// ASCII letters, digits and '-' in identifiers.
std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive. A version without pre-release orders above the
// same one with a pre-release; build metadata breaks the remaining ties (none
// orders below any, numeric identifiers below alphanumeric ones, numbers by
// value, then by length).
int compare(const Version& a, const Version& b);

}  // namespace qv::updater
