/*
 * Builds a roster record from seven common values and turns records into JSON. The list form calls
 * the single form for each item, so both produce the same keys.
 */
#include "core/capability.h"

#include "core/utf8.h"

namespace qv::core {

std::string path_text(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

Capability capability(std::string_view harness, std::string_view type, std::string_view name,
                      std::string_view description, std::string_view author, const std::filesystem::path& path,
                      std::string_view source_format) {
    // The fields not set here, such as pack, born and created_ms, keep their defaults until the
    // producer fills them.
    Capability c;
    c.harness = harness;
    c.type = type;
    c.name = name;
    c.description = description;
    c.author = author;
    c.path = path_text(path);
    c.source_format = source_format;
    return c;
}

nlohmann::ordered_json to_json(const Capability& c) {
    // ordered_json keeps insertion order, so moving one of the assignments below changes the key
    // order of the output.
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["harness"] = c.harness;
    o["type"] = c.type;
    o["name"] = c.name;
    o["description"] = c.description;
    o["author"] = c.author;
    o["path"] = c.path;
    o["source_format"] = c.source_format;
    o["pack"] = c.pack;
    if (!c.handle.empty()) o["handle"] = c.handle;
    if (!c.dir.empty()) o["dir"] = c.dir;
    if (!c.scope.empty()) o["scope"] = c.scope;
    if (!c.character_body.empty()) o["character_body"] = c.character_body;
    if (!c.face.empty()) o["face"] = c.face;
    o["born"] = c.born;
    o["created_ms"] = c.created_ms;
    o["avatar"] = c.avatar;
    return o;
}

nlohmann::ordered_json to_json(const std::vector<Capability>& list) {
    // Starting from array() makes an empty list come out as [] instead of null.
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& c : list) a.push_back(to_json(c));
    return a;
}

}  // namespace qv::core
