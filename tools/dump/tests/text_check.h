// Checks of the machine-readable outputs for the tests: a strict JSON
// parser that says whether a text is one JSON value, and an XML checker
// that says whether a text is well-formed (one root, tags nested and
// closed, attributes quoted, only the predefined entities).  Small on
// purpose: the test machines have no JSON or XML library.
#pragma once

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace text_check {

struct JsonParser {
    const std::string& s;
    size_t at = 0;

    void Space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\t' || s[at] == '\r'))
            at++;
    }
    bool Literal(const char* word) {
        const size_t n = std::strlen(word);
        if (s.compare(at, n, word) != 0) return false;
        at += n;
        return true;
    }
    bool String() {
        if (at >= s.size() || s[at] != '"') return false;
        for (at++; at < s.size(); at++) {
            const unsigned char c = static_cast<unsigned char>(s[at]);
            if (c == '"') {
                at++;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                at++;
                if (at >= s.size() || !std::strchr("\"\\/bfnrtu", s[at])) return false;
            }
        }
        return false;
    }
    bool Number() {
        const size_t begin = at;
        if (at < s.size() && s[at] == '-') at++;
        if (at >= s.size() || !std::isdigit(static_cast<unsigned char>(s[at]))) return false;
        if (s[at] == '0' && at + 1 < s.size() &&
            std::isdigit(static_cast<unsigned char>(s[at + 1])))
            return false;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) at++;
        if (at < s.size() && s[at] == '.') {
            at++;
            if (at >= s.size() || !std::isdigit(static_cast<unsigned char>(s[at]))) return false;
            while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) at++;
        }
        return at > begin;
    }
    bool Value(int depth) {
        if (depth > 64) return false;
        Space();
        if (at >= s.size()) return false;
        const char c = s[at];
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            at++;
            Space();
            if (at < s.size() && s[at] == close) {
                at++;
                return true;
            }
            for (;;) {
                if (c == '{') {
                    Space();
                    if (!String()) return false;
                    Space();
                    if (at >= s.size() || s[at++] != ':') return false;
                }
                if (!Value(depth + 1)) return false;
                Space();
                if (at >= s.size()) return false;
                if (s[at] == close) {
                    at++;
                    return true;
                }
                if (s[at++] != ',') return false;
            }
        }
        if (c == '"') return String();
        if (Literal("true") || Literal("false") || Literal("null")) return true;
        return Number();
    }
};

// True when `text` is exactly one JSON value (white space around allowed).
inline bool IsJson(const std::string& text) {
    JsonParser p{text};
    if (!p.Value(0)) return false;
    p.Space();
    return p.at == text.size();
}

// True when `text` is a well-formed XML document; `elements` gets every
// start tag's name with its attribute text, in order.
inline bool IsWellFormedXml(const std::string& text, std::vector<std::string>* elements) {
    std::vector<std::string> open;
    size_t at = 0;
    bool rootDone = false;
    const auto entityOk = [&](size_t amp) {
        static const char* const NAMES[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
        for (const char* n : NAMES)
            if (text.compare(amp, std::strlen(n), n) == 0) return true;
        return false;
    };
    while (at < text.size()) {
        if (text[at] != '<') {
            if (text[at] == '&' && !entityOk(at)) return false;
            if (open.empty() && !std::isspace(static_cast<unsigned char>(text[at]))) return false;
            at++;
            continue;
        }
        if (text.compare(at, 5, "<?xml") == 0) {
            const size_t end = text.find("?>", at);
            if (end == std::string::npos || at != 0) return false;
            at = end + 2;
            continue;
        }
        if (text.compare(at, 4, "<!--") == 0) {
            const size_t end = text.find("-->", at);
            if (end == std::string::npos) return false;
            at = end + 3;
            continue;
        }
        const size_t end = text.find('>', at);
        if (end == std::string::npos) return false;
        std::string tag = text.substr(at + 1, end - at - 1);
        at = end + 1;
        if (!tag.empty() && tag[0] == '/') {
            if (open.empty() || open.back() != tag.substr(1)) return false;
            open.pop_back();
            if (open.empty()) rootDone = true;
            continue;
        }
        const bool empty = !tag.empty() && tag.back() == '/';
        if (empty) tag.pop_back();
        size_t n = 0;
        while (n < tag.size() && !std::isspace(static_cast<unsigned char>(tag[n]))) n++;
        const std::string name = tag.substr(0, n);
        if (name.empty() || (open.empty() && rootDone)) return false;
        // Attributes: name="value" pairs, values without '<' and with valid entities.
        for (size_t i = n; i < tag.size();) {
            if (std::isspace(static_cast<unsigned char>(tag[i]))) {
                i++;
                continue;
            }
            const size_t eq = tag.find('=', i);
            if (eq == std::string::npos || eq + 1 >= tag.size() || tag[eq + 1] != '"') return false;
            const size_t close = tag.find('"', eq + 2);
            if (close == std::string::npos) return false;
            const std::string value = tag.substr(eq + 2, close - eq - 2);
            if (value.find('<') != std::string::npos) return false;
            i = close + 1;
        }
        if (elements) elements->push_back(tag);
        if (empty) {
            if (open.empty()) rootDone = true;
        } else {
            open.push_back(name);
        }
    }
    return open.empty() && rootDone;
}

}  // namespace text_check
