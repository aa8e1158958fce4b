/*
 * Checks how ErrorCode turns an Error's domain and code into a user-facing text. errorMsg picks a
 * table by exact domain match (service, attachment or HTTP client), and each table falls back to
 * its own default for codes it lacks. Any other domain gets one generic text. The per-table
 * functions ignore the domain, and an empty OptionalError gets the service default.
 */
#include "protocol/ErrorCode.h"

#include <gtest/gtest.h>

namespace {
// Holds one expectation: the domain, the code, and the UTF-8 text that is compared after
// QString::fromUtf8.
struct Case {
    QString domain;
    int code;
    const char* text;
};
}  // namespace

// Every listed service code must have its own text, from -1 through 110 plus 1001 and 9999.
TEST(ErrorCodeTest, EveryServiceCodeHasItsText) {
    const std::pair<int, const char*> rows[] = {
        {-1, "服务器错误，请稍后再试!"}, {0, "成功"},
        {1, "非法参数"},               {2, "非法消息内容"},
        {3, "非法设备ID"},             {4, "非法设备类型"},
        {5, "非法文件HASH"},           {6, "非法文件名称"},
        {7, "非法文件大小"},           {8, "非法缩略图URL"},
        {9, "非法文件类型"},           {10, "非法文件URL"},
        {11, "非法消息ID"},            {12, "请使用4-16位的英文字符或数字"},
        {13, "非法消息落款"},          {14, "非法消息标题"},
        {15, "非法快递号"},            {16, "非法PUSH-TOKEN"},
        {17, "请使用6-30位的英文字符或数字"}, {18, "非法授权开启值"},
        {101, "非法设备"},             {102, "个性快递号不支持8位纯数字"},
        {103, "短连接服务异常"},       {104, "token已存在"},
        {105, "哎呀，这个快递号被人占了!"}, {106, "授权码不匹配"},
        {109, "个性快递号每天只能修改一次!"}, {110, "客户端版本太低，请更新版本!"},
        {1001, "网络异常，请重试!"},   {9999, "服务器维护中，请稍后再试!"},
    };
    for (const auto& [code, text] : rows) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ErrorCode::errorMsg(Error{kServerErrorDomain, code, {}}), QString::fromUtf8(text));
    }
}

TEST(ErrorCodeTest, DomainChoosesTheTableAndEachTableHasItsDefault) {
    const Case cases[] = {
        // Codes without a row fall to the service default, the client's unreadable-reply code included.
        {kServerErrorDomain, 107, "网络异常"},
        {kServerErrorDomain, 108, "网络异常"},
        {kServerErrorDomain, -1000, "网络异常"},
        {kServerErrorDomain, 1002, "网络异常"},
        {kEnclosureErrorDomain, -1001, "文件大小为0字节"},
        {kEnclosureErrorDomain, -1002, "磁盘空间已满，请清理磁盘后重试!"},
        {kEnclosureErrorDomain, -1003, "生成高分辨率缩略图失败"},
        {kEnclosureErrorDomain, -1004, "调整照片方向失败"},
        {kEnclosureErrorDomain, -1005, "客户端未知错误"},
        // A service code in the attachment domain means nothing there.
        {kEnclosureErrorDomain, 105, "客户端未知错误"},
        // Time-out, connection failure, cancellation and unknown codes of the HTTP client read alike.
        {kHTTPRequestErrorDomain, 2, "网络异常，请检查后重试!"},
        {kHTTPRequestErrorDomain, 1, "网络异常，请检查后重试!"},
        {kHTTPRequestErrorDomain, 4, "网络异常，请检查后重试!"},
        {kHTTPRequestErrorDomain, 0, "网络异常，请检查后重试!"},
        {QStringLiteral("NSURLErrorDomain"), -1001, "哎呀，网络有问题，请重试!"},
        // Domains compare exactly.
        {QStringLiteral("Server_Error_Domain"), 105, "哎呀，网络有问题，请重试!"},
        {QStringLiteral("server_error_domain "), 105, "哎呀，网络有问题，请重试!"},
        {QString(), 0, "哎呀，网络有问题，请重试!"},
    };
    // The message field is set to a non-empty value to show that it never replaces the table text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain.toStdString() + " " + std::to_string(c.code));
        EXPECT_EQ(ErrorCode::errorMsg(Error{c.domain, c.code, QStringLiteral("ignored")}), QString::fromUtf8(c.text));
    }
}

// Called directly, each table function finds 105 or -1004 even though the domain is "elsewhere".
// The HTTP table gives its single text for code 105 as well.
TEST(ErrorCodeTest, TableOperationsLookUpByCodeWhateverTheDomain) {
    const Error error{QStringLiteral("elsewhere"), 105, {}};
    EXPECT_EQ(ErrorCode::serverErrorMsg(error), QStringLiteral("哎呀，这个快递号被人占了!"));
    EXPECT_EQ(ErrorCode::enclosureErrorMsg(Error{QStringLiteral("elsewhere"), -1004, {}}), QStringLiteral("调整照片方向失败"));
    EXPECT_EQ(ErrorCode::HTTPRequestErrorDomainErrorMsg(error), QStringLiteral("网络异常，请检查后重试!"));
}

// An absent error gives the same text as an unknown service code, while a present error is looked
// up normally.
TEST(ErrorCodeTest, FailureWithoutAnErrorObjectGetsTheServiceDefault) {
    EXPECT_EQ(ErrorCode::errorMsg(OptionalError()), QStringLiteral("网络异常"));
    EXPECT_EQ(ErrorCode::errorMsg(OptionalError(Error{kServerErrorDomain, 109, {}})), QStringLiteral("个性快递号每天只能修改一次!"));
}
