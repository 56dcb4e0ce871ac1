// pelitrax-dump's JSON lines against the generator's commands: one
// field of a line as its text, and the fields that a command of
// pelitrax-sim --log ("loco 255 mm2 f0 off speed 10 f1 on") decodes into.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace command_fields {

// The value of `name` in a flat JSON line (an object value whole), empty
// when the line has none.
inline std::string Field(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    size_t end = at + key.size();
    int depth = 0;
    while (end < line.size() && (depth > 0 || (line[end] != ',' && line[end] != '}'))) {
        if (line[end] == '{') depth++;
        if (line[end] == '}') depth--;
        end++;
    }
    return line.substr(at + key.size(), end - at - key.size());
}

// The JSON fields a command of the generator's log must decode into:
// "loco 255 mm2 f0 off speed 10 f1 on" and the like.
inline std::map<std::string, std::string> Expected(const std::string& command) {
    std::istringstream words(command);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    std::map<std::string, std::string> fields;
    if (w.empty()) return fields;
    // The idle packet, and any command too short to read, by its kind alone.
    if (w[0] == "idle" || w.size() < 3) {
        fields["kind"] = "\"" + w[0] + "\"";
        return fields;
    }
    if (w[0] == "accessory") {
        fields["kind"] = "\"accessory\"";
        fields["accessory"] = w[1];
        fields["color"] = "\"" + w[2] + "\"";
        fields["on"] = w.size() > 3 && w[3] == "off" ? "false" : "true";
        return fields;
    }
    fields["kind"] = "\"loco\"";
    fields["address"] = w[1];
    fields["format"] = w[2] == "mm1" ? "\"MM1\"" : "\"MM2\"";
    fields["direction"] = "null";
    fields["functions"] = "{}";
    for (size_t i = 3; i < w.size(); i++) {
        if (w[i] == "f0")
            fields["f0"] = w[++i] == "on" ? "true" : "false";
        else if (w[i] == "speed")
            fields["speed"] = w[++i];
        else if (w[i] == "forward" || w[i] == "reverse")
            fields["direction"] = "\"" + w[i] + "\"";
        else if (w[i] == "change") {
            fields["direction"] = "\"change\"";
            fields["speed"] = "null";
        } else if (w[i].size() == 2 && w[i][0] == 'f') {
            fields["functions"] =
                "{\"" + w[i] + "\":" + (w[i + 1] == "on" ? "true" : "false") + "}";
            i++;
        }
    }
    return fields;
}

}  // namespace command_fields
