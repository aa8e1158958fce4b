#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writes compact JSON text. The service builds every reply with it; values go in as UTF-8, and a
// byte sequence that is not valid UTF-8 is written as U+FFFD so a reply is always valid JSON.
// Misuse (a value where a key is due, unbalanced ends) is a programming error and aborts.
class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(int64_t number);
    JsonWriter& value(int number) { return value(static_cast<int64_t>(number)); }
    JsonWriter& value(bool flag);
    JsonWriter& null();
    // Inserts text that is already JSON (a nested document built by another writer).
    JsonWriter& raw(std::string_view json);

    // Shorthands for one member.
    template <typename T>
    JsonWriter& member(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }

    // The document; only complete once every begin has its end.
    const std::string& text() const { return out_; }
    bool complete() const { return stack_.empty() && !out_.empty(); }

    static void appendQuoted(std::string& out, std::string_view text);

private:
    enum class Frame { Object, Array };
    void beforeValue();

    std::string out_;
    std::vector<Frame> stack_;
    std::vector<bool> hasItem_;
    bool keyPending_ = false;
};
