// Builds JSON text: the one place that escapes strings and places commas for every command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavolix {

// Appends to a string; the caller writes the string out (one object per line, usually). Texts
// that are not valid UTF-8 (paths are bytes here) are read as GB18030, so the output always is.
class JsonWriter {
  public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view key);
    JsonWriter& String(std::string_view text);
    JsonWriter& Number(std::int64_t n);
    JsonWriter& Bool(bool b);
    JsonWriter& Null();

    JsonWriter& Field(std::string_view key, std::string_view text) { return Key(key).String(text); }
    JsonWriter& Field(std::string_view key, std::int64_t n) { return Key(key).Number(n); }
    // A path: its text for people under `key`; when its bytes are not UTF-8, `key` + "Bytes"
    // follows with them in Base64, so that a script can still reach the file.
    JsonWriter& PathField(std::string_view key, std::string_view path);

  private:
    void BeforeValue();

    std::string& out_;
    bool first_ = true;  // nothing yet in the innermost object or array, or a key was just written
};

// A JSON string literal of `text`, quotes included, appended to `out`.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace tavolix
