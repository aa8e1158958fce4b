#pragma once

#include "lib/core/Error.h"

#include <QString>

#include <optional>

// Turns an error object into the one short sentence the owner is shown. Stateless; every input
// gives a text.
class ErrorCode {
public:
    // Chooses the table by exact, case-sensitive domain; any other domain gets the generic
    // network sentence.
    static QString errorMsg(const Error& error);
    // A failure that arrived without an error object gets the service table's default text.
    static QString errorMsg(const OptionalError& error);

    static QString serverErrorMsg(const Error& error);
    // The table's text for a code the service answers with; nullopt for another domain or a code
    // the table does not know.
    static std::optional<QString> serverReason(const Error& error);
    static QString enclosureErrorMsg(const Error& error);
    static QString HTTPRequestErrorDomainErrorMsg(const Error& error);
};
