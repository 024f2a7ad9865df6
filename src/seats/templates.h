// The texts a new seat starts with and the ones migration hands its agent.
// Their sources are the files in src/seats/templates, embedded byte for byte
// when the program is built.
#pragma once

#include <string_view>

namespace qv::seats::templates {

extern const std::string_view memory;     // MEMORY.md
extern const std::string_view gitignore;  // .gitignore
extern const std::string_view mechanics;  // mechanics.md, rewritten at every start
extern const std::string_view update001;  // rules line missing from character.md
extern const std::string_view update002;  // topic files into memory/
extern const std::string_view update003;  // one app/ folder
extern const std::string_view update004;  // TODO.md into Tasks.json
extern const std::string_view midwife;    // character.md of a new seat

}  // namespace qv::seats::templates
