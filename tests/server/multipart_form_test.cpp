/*
 * Checks MultipartForm::parse, which takes the whole body with its Content-Type and gives either a
 * form to query by part name or a false result. Forms with CR LF lines and with bare LF lines must
 * both read. Broken forms are refused, and an optional third argument caps how many parts are
 * allowed.
 */
#include "MultipartForm.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MultipartFormTest, ReadsCrLfAndBareLfForms) {
    const std::string crlf =
        "--XyZ\r\nContent-Disposition: form-data; name=\"Filename\"\r\n\r\na b.jpg\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"attach\"; filename=\"a b.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n"
        "\x01\x02\r\n\r\n--X\r\n"
        "--XyZ--\r\n";
    const std::string lf =
        "--XyZ\nContent-Disposition: form-data; name=\"content\"\n\nline1\nline2\n"
        "--XyZ\nContent-Disposition: form-data; name=\"umsg\"\n\n\n"
        "--XyZ--\n";
    // The boundary is found after another parameter; the second form below gives it in quotes.
    const auto a = MultipartForm::parse(crlf, "multipart/form-data; charset=utf-8; boundary=XyZ");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->parts().size(), 2u);
    EXPECT_EQ(a->value("Filename"), "a b.jpg");
    const auto* attach = a->find("attach");
    ASSERT_NE(attach, nullptr);
    EXPECT_TRUE(attach->hasFileName);
    EXPECT_EQ(attach->fileName, "a b.jpg");
    EXPECT_EQ(attach->contentType, "image/jpeg");
    // "\r\n--X" inside the data is not the full delimiter "--XyZ", so it stays in the file. Only
    // the line break just before the real delimiter is removed.
    EXPECT_EQ(attach->data, std::string("\x01\x02\r\n\r\n--X"));

    const auto b = MultipartForm::parse(lf, "multipart/form-data; boundary=\"XyZ\"");
    ASSERT_TRUE(b);
    // Only the LF in front of the delimiter is dropped; the LF between the two lines belongs to
    // the value.
    EXPECT_EQ(b->value("content"), "line1\nline2");
    // The head ends at the empty line and the next LF belongs to the delimiter, so the value is
    // present but empty, unlike the absent "contact".
    EXPECT_EQ(b->value("umsg"), "");
    EXPECT_FALSE(b->value("contact").has_value());
}

TEST(MultipartFormTest, RefusesBrokenForms) {
    const char* type = "multipart/form-data; boundary=B";
    struct Case {
        const char* what;
        std::string body;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"no boundary in type", "--B\r\n\r\n--B--", "multipart/form-data"},
        {"not a form type", "--B--", "text/plain; boundary=B"},
        {"no closing delimiter", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue", type},
        {"part without a name", "--B\r\nContent-Type: text/plain\r\n\r\nv\r\n--B--\r\n", type},
        {"header without colon", "--B\r\nbroken\r\n\r\nv\r\n--B--\r\n", type},
        {"headers never end", "--B\r\nContent-Disposition: form-data; name=\"a\"", type},
        {"no delimiter at all", "hello", type},
    };
    for (const auto& c : cases) EXPECT_FALSE(MultipartForm::parse(c.body, c.type)) << c.what;

    std::string many;
    // Five parts share the name "p", so repeated names count against the cap: 5 parts pass with a
    // cap of 5 and fail with a cap of 4.
    for (int i = 0; i < 5; ++i) many += "--B\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\nv\r\n";
    many += "--B--\r\n";
    EXPECT_TRUE(MultipartForm::parse(many, type, 5));
    EXPECT_FALSE(MultipartForm::parse(many, type, 4));
}

}  // namespace
