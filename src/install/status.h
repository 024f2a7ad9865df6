// Which hooks are installed and current.
#pragma once

#include <nlohmann/json.hpp>

namespace qv::install {

struct Status {
    bool shell = false;
    bool claude = false;
    bool codex = false;
};

inline nlohmann::ordered_json to_json(const Status& s) {
    return nlohmann::ordered_json{{"shell", s.shell}, {"claude", s.claude}, {"codex", s.codex}};
}

}  // namespace qv::install
