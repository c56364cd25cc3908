// Fuzz target: the key editor's JSON reader (tools/runner/editor/json.h),
// which reads every request body the editor's server is sent.
//
// Input: the body's bytes.  Any input ends in a value or in a message
// naming a byte offset within the input; a crash, a hang or an exception is
// a finding.  Where a parse succeeds, the value written back as JSON (the
// strings by JsonString, the numbers with 17 digits) parses to the same
// value, and writing that gives the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/fuzz_check.h"
#include "tools/runner/editor/json.h"

namespace {

std::string Write(const JsonValue& v) {
    switch (v.type) {
        case JsonValue::kNull: return "null";
        case JsonValue::kBool: return v.boolean ? "true" : "false";
        case JsonValue::kNumber: {
            char t[40];
            std::snprintf(t, sizeof t, "%.17g", v.number);
            return t;
        }
        case JsonValue::kString: return JsonString(v.text);
        case JsonValue::kArray: {
            std::string s = "[";
            for (size_t i = 0; i < v.items.size(); ++i) s += (i ? "," : "") + Write(v.items[i]);
            return s + "]";
        }
        case JsonValue::kObject: {
            std::string s = "{";
            for (size_t i = 0; i < v.names.size(); ++i)
                s += (i ? "," : "") + JsonString(v.names[i]) + ":" + Write(v.items[i]);
            return s + "}";
        }
    }
    return "?";
}

bool Same(const JsonValue& a, const JsonValue& b) {
    if (a.type != b.type || a.boolean != b.boolean || a.text != b.text ||
        a.items.size() != b.items.size() || a.names != b.names)
        return false;
    if (a.type == JsonValue::kNumber && std::memcmp(&a.number, &b.number, sizeof a.number) != 0) return false;
    for (size_t i = 0; i < a.items.size(); ++i)
        if (!Same(a.items[i], b.items[i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    JsonValue value;
    std::string error;
    if (!ParseJson(text, &value, &error)) {
        const size_t at = error.rfind(" at byte ");
        FUZZ_CHECK(at != std::string::npos && at > 0);
        FUZZ_CHECK(std::stoull(error.substr(at + 9)) <= size);
        return 0;
    }
    const std::string written = Write(value);
    JsonValue again;
    FUZZ_CHECK(ParseJson(written, &again, &error));
    FUZZ_CHECK(Same(value, again));
    FUZZ_CHECK(Write(again) == written);
    return 0;
}
