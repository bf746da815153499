// JSON text: string escapes and the commas between members.
#include "cli/json_writer.h"

#include <cstdio>

#include "platform/path_text.h"
#include "platform/text_codec.h"

namespace tavolix {

// Appends JSON to a caller's string piece by piece. Values, keys and opening brackets pass through
// BeforeValue, which turns the flag first_ into a comma or none, and the other methods set that
// flag for what follows. Calls have to come in valid JSON order, since nesting and pairing are not
// checked.
void AppendJsonString(std::string& out, std::string_view s) {
    std::string_view text = s;
    // Declared outside the branch because `text` may point into it until the loop ends.
    std::string repaired;
    if (!IsValidUtf8(s)) {
        repaired = Gb18030ToUtf8(s);
        text = repaired;
    }
    out += '"';
    for (char ch : text) {
        // As a signed char, a UTF-8 byte such as 0xE4 would be negative, pass the test below 0x20
        // and be escaped as a control character.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void JsonWriter::BeforeValue() {
    if (!first_) out_ += ',';
    first_ = false;
}

JsonWriter& JsonWriter::BeginObject() {
    BeforeValue();
    out_ += '{';
    first_ = true;
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    out_ += '}';
    // One flag serves any depth: the object just closed is itself an entry of whatever encloses
    // it, so the next entry there needs a comma.
    first_ = false;
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    out_ += '[';
    first_ = true;
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    out_ += ']';
    first_ = false;
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
    BeforeValue();
    AppendJsonString(out_, key);
    out_ += ':';
    first_ = true;  // the value follows without a comma
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
    BeforeValue();
    AppendJsonString(out_, text);
    return *this;
}

JsonWriter& JsonWriter::Number(std::int64_t n) {
    BeforeValue();
    out_ += std::to_string(n);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool b) {
    BeforeValue();
    out_ += b ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::PathField(std::string_view key, std::string_view path) {
    if (!PathNeedsBytes(path)) return Field(key, path);
    Field(key, PathText(path));  // name by name, unlike a whole text read as GB18030
    return Field(std::string(key) + "Bytes", Base64Encode(path));
}

}  // namespace tavolix
