// The service's media type grammar, which decides what a sender's declared type is stored and
// served as. Input: the declared type. It lets no control character through; what it accepts
// comes back as one lower-case "type/subtype" of token characters that reads as itself; case does
// not change the verdict; parameters after it do not change the type; a second type after a comma
// is never let through; and the type stored for an upload is always one the grammar accepts,
// whatever the declared type and the file name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ContentType.h"

namespace {

#define require(condition)                                                                 \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "property failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

bool tokenChar(char c) {
    static const std::string kSeparators = "()<>@,;:\\\"/[]?={} \t";
    return c > 0x20 && c < 0x7f && kSeparators.find(c) == std::string::npos;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string declared(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> type = ContentType::canonical(declared);

    const std::optional<std::string> shouted = ContentType::canonical(upper(declared));
    require(shouted.has_value() == type.has_value());
    if (type) require(*shouted == *type);

    if (type) {
        // No control character gets through, not even quoted (a horizontal tab is white space).
        for (char c : declared) require((static_cast<unsigned char>(c) >= 0x20 || c == '\t') && c != 0x7f);
        require(!type->empty() && type->size() <= 127);
        const size_t slash = type->find('/');
        require(slash != std::string::npos && slash > 0 && slash + 1 < type->size());
        for (size_t i = 0; i < type->size(); ++i) {
            const char c = (*type)[i];
            if (i == slash) continue;
            require(tokenChar(c) && !(c >= 'A' && c <= 'Z'));
        }
        require(ContentType::canonical(*type) == type);
        if (declared.size() + 16 <= 512) {
            require(ContentType::canonical(declared + "; q=\"a;b\"") == type);
            require(!ContentType::canonical(declared + ", text/html"));
        }
        // No HTML type is ever shown inline from our origin.
        if (ContentType::servedInline(*type)) require(type->find("html") == std::string::npos);
    }

    // The declared type with a name taken from the input's tail.
    const std::string name = declared.substr(declared.size() / 2);
    const std::string stored = ContentType::forUpload(declared, name);
    require(ContentType::canonical(stored) == stored);
    if (type && *type != "application/octet-stream") require(stored == *type);
    return 0;
}
