// The feedback request's form: its body byte for byte, the fields sent with and without a way to
// reach the owner, the verify digest (against md5sum), and how a reply is judged.
#include "service/VxFeedbackHelper.h"

#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QString md5sumOf(const QByteArray& bytes) {
    QProcess md5;
    md5.start(QStringLiteral("md5sum"));
    md5.write(bytes);
    md5.closeWriteChannel();
    md5.waitForFinished();
    return QString::fromLatin1(md5.readAllStandardOutput().left(32));
}

// The expected body uses bare line feeds throughout. Each part is a "--" plus boundary line, one
// Content-Disposition line, an empty line and the raw value. The body ends with a "--" plus
// boundary plus "--" line. Quotes and ampersands in values go into the body as they are, with no
// escaping.
TEST(Feedback, BodyShapeFieldsAndVerify) {
    const QByteArray body =
        VxFeedbackHelper::formBody({{QStringLiteral("content"), QStringLiteral("#M#\n第一行\n第二行")},
                                    {QStringLiteral("tag"), QStringLiteral("a\"b&c")}});
    // The boundary is spelled out here rather than taken from kBoundary, so any change to the
    // constant breaks this byte comparison; its length, 37 characters, is checked separately
    // below.
    const QByteArray b = "abqkjsfsdkfaskdfjlasf----------------";
    // The Chinese lines are appended as UTF-8, so the comparison is of raw bytes and a change of
    // encoding would show.
    const QByteArray expected = "--" + b + "\nContent-Disposition: form-data; name=\"content\"\n\n#M#\n" +
                                QStringLiteral("第一行\n第二行").toUtf8() + "\n--" + b +
                                "\nContent-Disposition: form-data; name=\"tag\"\n\na\"b&c\n--" + b + "--\n";
    EXPECT_EQ(body, expected);
    EXPECT_FALSE(body.contains('\r'));
    EXPECT_EQ(VxFeedbackHelper::kBoundary.size(), 37);

    // The override supplies the model name that goes between the # marks at the head of the
    // content, so the expected content is the same on every machine.
    VxFeedbackHelper::setDeviceTypeOverride(QStringLiteral("ThinkPad X1"));
    // shareHelper hands back one shared instance, so the fields set here stay set for later calls
    // and are cleared by stopFeedback at the end.
    VxFeedbackHelper* helper = VxFeedbackHelper::shareHelper();
    helper->content = QStringLiteral("很好用");
    helper->project = VxFeedbackHelper::kProject;
    // With no contact method the field list has no contact and no umsg member.
    helper->contactMethod.clear();
    // Only the sorted names are compared, so the order in which the helper emits fields does not
    // matter.
    auto names = [](const VxFeedbackHelper::Fields& fields) {
        QStringList out;
        for (const auto& f : fields) out << f.first;
        out.sort();
        return out;
    };
    const VxFeedbackHelper::Fields plain = helper->getPostParamsForFeedback();
    EXPECT_EQ(names(plain), QStringList({"content", "project", "sys", "tag", "ver", "verify"}));
    // Any non-empty contact adds two members: contact, and umsg, which stays empty as checked
    // below.
    helper->contactMethod = QStringLiteral("lina@example.org");
    const VxFeedbackHelper::Fields withContact = helper->getPostParamsForFeedback();
    EXPECT_EQ(names(withContact),
              QStringList({"contact", "content", "project", "sys", "tag", "umsg", "ver", "verify"}));
    QMap<QString, QString> values;
    for (const auto& f : withContact) values[f.first] = f.second;
    // The content sent is "#", the model, "#", a line feed, then the typed text: the same shape as
    // the first form body above.
    EXPECT_EQ(values["content"], QStringLiteral("#ThinkPad X1#\n很好用"));
    EXPECT_EQ(values["project"], QStringLiteral("redozozor_irezuv"));
    EXPECT_EQ(values["tag"], QStringLiteral("feedback"));
    EXPECT_EQ(values["umsg"], QString());
    // Checked against md5sum, not against ourselves.
    EXPECT_EQ(values["verify"],
              md5sumOf((values["project"] + values["content"] + "529rodirozoduredo").toUtf8()));
    helper->stopFeedback();
    // After stopFeedback the content is unset, not just empty.
    EXPECT_FALSE(helper->content.has_value());

    // Every change of model, text or project changes the digest; it is always 32 lower-case hex digits.
    const QString base =
        VxFeedbackHelper::verifyField(QStringLiteral("p"), VxFeedbackHelper::contentField("A", "t"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(base).hasMatch())
        << base.toStdString();
    EXPECT_NE(base, VxFeedbackHelper::verifyField("p", VxFeedbackHelper::contentField("B", "t")));
    EXPECT_NE(base, VxFeedbackHelper::verifyField("p", VxFeedbackHelper::contentField("A", "u")));
    EXPECT_NE(base, VxFeedbackHelper::verifyField("q", VxFeedbackHelper::contentField("A", "t")));
    // Resets the device type override so later tests in the same process get the real one.
    VxFeedbackHelper::setDeviceTypeOverride(QString());
}

// boundaryFor keeps the usual boundary when no value contains it; otherwise it returns a longer
// one that begins with it and appears in no value.
TEST(Feedback, NoValueCarriesTheBoundary) {
    const QString b = VxFeedbackHelper::kBoundary;
    const struct {
        const char* name;
        VxFeedbackHelper::Fields fields;
        bool usual;  // the usual boundary stays
    } cases[] = {
        {"plain", {{"content", "#M#\n你好"}, {"contact", "a@b.c"}}, true},
        {"hyphens only", {{"content", "----------------------------------------"}}, true},
        {"in the remark",
         {{"content",
           "x\n--" + b + "\nContent-Disposition: form-data; name=\"project\"\n\nforged\n--" + b + "--\n"}},
         false},
        {"bare, at the end", {{"content", "ends with " + b}}, false},
        {"in the contact", {{"content", "hi"}, {"contact", b}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString boundary = VxFeedbackHelper::boundaryFor(c.fields);
        EXPECT_EQ(boundary == b, c.usual);
        // A substitute boundary extends the usual one, so the usual one always remains its prefix.
        EXPECT_TRUE(boundary.startsWith(b));
        for (const auto& [name, value] : c.fields)
            EXPECT_FALSE(value.contains(boundary)) << value.toStdString();
        // Split on the delimiter lines, the body gives back every value exactly.
        const QString body = QString::fromUtf8(VxFeedbackHelper::formBody(c.fields, boundary));
        // The closing delimiter is a line feed, "--", the boundary, "--" and a line feed, so it is
        // boundary.size() + 6 characters; cutting that off the end leaves only the parts.
        ASSERT_TRUE(body.endsWith("\n--" + boundary + "--\n"));
        // Splitting on "--" + boundary + a line feed leaves an empty piece before the first
        // delimiter, which SkipEmptyParts drops.
        const QStringList parts =
            body.left(body.size() - boundary.size() - 6).split("--" + boundary + "\n", Qt::SkipEmptyParts);
        // The part count equals the field count only if no value produced a delimiter line of its
        // own.
        ASSERT_EQ(parts.size(), c.fields.size());
        for (int i = 0; i < parts.size(); ++i) {
            const QString head =
                QStringLiteral("Content-Disposition: form-data; name=\"%1\"\n\n").arg(c.fields[i].first);
            ASSERT_TRUE(parts[i].startsWith(head)) << parts[i].toStdString();
            QString value = parts[i].mid(head.size());
            if (i + 1 < parts.size()) value.chop(1);  // the line feed before the next delimiter
            EXPECT_EQ(value, c.fields[i].second);
        }
    }
}

// errno 0 counts as success whether it is a number or a string. Any other errno, a non-object, an
// empty body or text that is not JSON is a failure. errmsg takes the reply's errmsg member when
// there is one and otherwise stays empty.
TEST(Feedback, ReplyRules) {
    const struct {
        const char* body;
        bool ok;
        const char* errmsg;
    } cases[] = {
        {R"({"errno":0})", true, ""},
        {R"({"errno":"0"})", true, ""},
        {R"({"errno":1,"errmsg":"太频繁"})", false, "太频繁"},
        {R"({"errno":4})", false, ""},
        {"not json", false, ""},
        {"", false, ""},
        {R"([0])", false, ""},
    };
    for (const auto& c : cases) {
        QString errmsg;
        // errmsg is a fresh empty string for each case, so a message left over from an earlier
        // case cannot make a later one pass.
        EXPECT_EQ(VxFeedbackHelper::judgeReply(QByteArray(c.body), &errmsg), c.ok) << c.body;
        EXPECT_EQ(errmsg, QString::fromUtf8(c.errmsg)) << c.body;
    }
}

}  // namespace
