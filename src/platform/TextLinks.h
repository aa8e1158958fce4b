#pragma once

#include <QString>

// Turns a message text into HTML in which web addresses, e-mail addresses and phone numbers are
// links, the way a phone's text view detects them. Everything else is escaped, so a sender's text
// can never inject markup.
class TextLinks {
public:
    static QString toHtml(const QString& text);
};
