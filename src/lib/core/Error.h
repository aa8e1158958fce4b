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

// The domains the owner's messages are chosen by (ErrorCode), named once for every layer that
// makes errors of them.
inline const QString kServerErrorDomain = QStringLiteral("server_error_domain");         // reply codes
inline const QString kEnclosureErrorDomain = QStringLiteral("enclosure_error_domain");   // image jobs
inline const QString kHTTPRequestErrorDomain = QStringLiteral("HTTPRequestErrorDomain");  // transfers
inline const QString kSealingErrorDomain = QStringLiteral("sealing_error_domain");        // sealed messages
