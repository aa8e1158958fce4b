// The upload routes' form parser must read the same form however the network cuts the body: each
// case is fed whole and one byte at a time.
#include "MultipartStream.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <string>
#include <vector>

namespace {

struct Result {
    int status = 0;  // 0: a finished form
    std::vector<std::pair<std::string, std::string>> fields;
    std::string fileName;
    int64_t fileSize = -1;
};

Result parse(const std::string& spool, const std::string& body, size_t piece) {
    MultipartStream stream("b", spool, 1024);
    Result r;
    bool ok = true;
    for (size_t at = 0; ok && at < body.size(); at += piece) ok = stream.feed(body.data() + at, std::min(piece, body.size() - at));
    if (ok) ok = stream.finish();
    r.status = stream.failureStatus();
    if (!ok) return r;
    const auto form = stream.take();
    r.fields = form->fields;
    if (form->file) {
        r.fileName = form->file->fileName;
        r.fileSize = form->file->size;
    }
    return r;
}

TEST(MultipartStreamTest, TheFormDoesNotDependOnHowTheBodyArrives) {
    const std::string spool = TestSupport::makeTempDir(QStringLiteral("multipart-stream")).toStdString();
    using Fields = std::vector<std::pair<std::string, std::string>>;
    const std::string part = "Content-Disposition: form-data; name=\"to\"\r\n\r\n1\r\n";
    const struct Case {
        const char* what;
        std::string body;
        int status;
        Fields fields;
        std::string fileName;
        int64_t fileSize;
    } cases[] = {
        {"CR LF lines", "--b\r\nContent-Disposition: form-data; name=\"to\"\r\n\r\n123\r\n--b\r\n"
                        "Content-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nhello\r\n--b--\r\n",
         0, {{"to", "123"}}, "a.txt", 5},
        {"bare LF lines", "--b\nContent-Disposition: form-data; name=\"to\"\n\n123\n--b--\n", 0, {{"to", "123"}}, "", -1},
        // A head ending in LF CR LF, then a later part whose head ends in CR LF CR LF: each head
        // ends at its own first empty line.
        {"mixed empty lines", "--b\r\nContent-Disposition: form-data; name=\"to\"\n\r\n123\r\n--b\r\n"
                              "Content-Disposition: form-data; name=\"x\"\r\n\r\n4\r\n--b--",
         0, {{"to", "123"}, {"x", "4"}}, "", -1},
        {"LF LF after a CR LF line", "--b\r\nContent-Disposition: form-data; name=\"to\"\r\n\n1\n\n2\r\n--b--", 0,
         {{"to", "1\n\n2"}}, "", -1},
        {"a head with a line that is no header", "--b\r\nContent-Disposition: form-data; name=\"to\"\r\nnonsense\r\n\r\n1\r\n--b--",
         400, {}, "", -1},
        {"no closing delimiter", "--b\r\nContent-Disposition: form-data; name=\"to\"\r\n\r\n1\r\n", 400, {}, "", -1},
        // Bounds are judged on where a line ends, not on how much of the body has arrived.
        {"padding after a delimiter within its bound",
         "--b" + std::string(MultipartStream::kMaxDelimiterLine - 1, ' ') + "\r\n" + part + "--b--", 0, {{"to", "1"}}, "",
         -1},
        {"padding after a delimiter past its bound",
         "--b" + std::string(MultipartStream::kMaxDelimiterLine + 1, ' ') + "\r\n" + part + "--b--", 400, {}, "", -1},
        {"a head past its bound",
         "--b\r\nContent-Disposition: form-data; name=\"to\"; x=\"" + std::string(MultipartStream::kMaxHeaderBytes, 'x') +
             "\"\r\n\r\n1\r\n--b--",
         400, {}, "", -1},
    };
    for (const Case& c : cases) {
        for (const size_t piece : {c.body.size(), size_t(1), size_t(7)}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            const Result r = parse(spool, c.body, piece);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.fields, c.fields);
            EXPECT_EQ(r.fileName, c.fileName);
            EXPECT_EQ(r.fileSize, c.fileSize);
        }
    }
    // Every form is gone, and no file was adopted: nothing is left in the spool folder.
    EXPECT_TRUE(QDir(QString::fromStdString(spool)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

}  // namespace
