// The little JSON the editor's page and server exchange: requests are read
// into a tree of values (with a depth and size limit, and a message for the
// first thing that is wrong), answers are written as text by hand with
// JsonString for the strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct JsonValue {
    enum Type { kNull, kBool, kNumber, kString, kArray, kObject };
    Type type = kNull;
    bool boolean = false;
    double number = 0.0;
    std::string text;                                       // kString
    std::vector<JsonValue> items;       // kArray; kObject: the fields' values
    std::vector<std::string> names;     // kObject: the fields' names, in order

    // The field named `name` of an object, or nullptr.
    const JsonValue* Find(const std::string& name) const;
};

// Parses `text` as one JSON value.  On failure answers false and sets
// `error` to what is wrong and where ("expected ':' at byte 12").
bool ParseJson(const std::string& text, JsonValue* out, std::string* error);

// `s` as a JSON string literal, quotes included.
std::string JsonString(const std::string& s);
