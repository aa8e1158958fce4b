#pragma once

#include "lib/core/Error.h"
#include "lib/json/JsonValue.h"

#include <QByteArray>
#include <QString>

#include <string_view>

// Reads one JSON document (an object or an array at top level) from UTF-8 text into a tree of
// JsonValue. A failed read yields "no value" and leaves the reason in error().
class JsonReader {
public:
    JsonReader() = default;

    // On failure, when `error` is given, it receives an error with code 0 whose description is
    // the reader's error text.
    JsonValue objectWithString(const QString& text, OptionalError* error);
    JsonValue objectWithString(const QString& text);
    // A null QByteArray is an absent buffer ("Input was 'nil'").
    JsonValue objectWithData(const QByteArray& data);
    JsonValue objectWithData(std::string_view utf8);

    const QString& error() const { return error_; }
    unsigned long maxDepth() const { return maxDepth_; }
    void setMaxDepth(unsigned long depth) { maxDepth_ = depth; }

private:
    QString error_;
    unsigned long maxDepth_ = 32;
};
