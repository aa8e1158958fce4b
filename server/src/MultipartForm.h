#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A multipart/form-data body taken apart. The parser accepts CR LF line ends as browsers and the
// upload client send them and bare LF line ends as the feedback sender writes them. Part contents
// are views into the body, which must outlive the form.
class MultipartForm {
public:
    struct Part {
        std::string name;
        std::string fileName;
        bool hasFileName = false;
        std::string contentType;
        std::string_view data;
    };

    // Nothing when the content type carries no boundary or the body is not a well-formed form
    // (no closing delimiter, a part without a name, more than `maxParts` parts).
    static std::optional<MultipartForm> parse(std::string_view body, std::string_view contentType,
                                              size_t maxParts = 64);
    static std::optional<std::string> boundaryOf(std::string_view contentType);
    // The value of `param` (name="value" or name=value) in a header value such as
    // Content-Disposition; `param` in lower case.
    static std::optional<std::string> headerParameter(std::string_view header, std::string_view param);

    const Part* find(std::string_view name) const;
    // The value of a plain field, or nothing when the form has no such part.
    std::optional<std::string> value(std::string_view name) const;
    const std::vector<Part>& parts() const { return parts_; }

private:
    std::vector<Part> parts_;
};
