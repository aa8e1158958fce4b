#pragma once

#include <QString>

#include <optional>

// The one error type of the project: a domain, a code and a human-readable description.
// Run-time failures travel as values of this type; "no error object" is an empty OptionalError.
struct Error {
    QString domain;
    int code = 0;
    QString description;

    bool operator==(const Error& other) const = default;
};

using OptionalError = std::optional<Error>;
