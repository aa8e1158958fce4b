#pragma once

#include <optional>
#include <string>
#include <string_view>

// Media types from the network, read with one grammar (type "/" subtype, then ";" parameters,
// every name a token) so that a value such as "audio/x, text/html" is refused instead of being
// stored and served back as something a browser might run.
class ContentType {
public:
    // The lower-case "type/subtype" of a well-formed media type, parameters dropped; nothing for
    // anything else.
    static std::optional<std::string> canonical(std::string_view declared);
    // The type stored for an upload: the declared one when it is well formed and says more than
    // "application/octet-stream", otherwise what the file name's extension suggests (nothing for
    // a name with control characters).
    static std::string forUpload(std::string_view declared, const std::string& fileName);
    // Whether a stored (canonical) type may be shown inline from our origin. An exact list: every
    // other type goes out as an attachment.
    static bool servedInline(const std::string& canonicalType);
};
