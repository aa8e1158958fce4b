/*
 * Maps an error's domain to one of three lookup tables or fixed sentences and passes the chosen
 * text through Qt's translation under the context ErrorCode. The texts are marked with
 * QT_TRANSLATE_NOOP so the translation tools collect them where they are defined, while
 * translate() looks them up only when a message is built. Codes a table lacks fall back to a
 * default: the network text for the service table, the unknown-client text for the enclosure
 * table.
 */
#include "protocol/ErrorCode.h"

#include <QCoreApplication>
#include <QHash>

// The texts are the Chinese ones the service and the window share; the window shows them in its own
// language, while the command line and the service, which install no translation, keep them as they are.
namespace {
// The context must match the one the QT_TRANSLATE_NOOP markers use, or no translation is found.
QString translated(const char* text) {
    return QCoreApplication::translate("ErrorCode", text);
}

QString networkText() {
    return translated(QT_TRANSLATE_NOOP("ErrorCode", "网络异常"));
}
}  // namespace

QString ErrorCode::errorMsg(const Error& error) {
    // Domains are compared exactly, so a domain differing only in case falls through to the
    // generic text.
    if (error.domain == kServerErrorDomain) return serverErrorMsg(error);
    if (error.domain == kEnclosureErrorDomain) return enclosureErrorMsg(error);
    if (error.domain == kHTTPRequestErrorDomain) return HTTPRequestErrorDomainErrorMsg(error);
    return translated(QT_TRANSLATE_NOOP("ErrorCode", "哎呀，网络有问题，请重试!"));
}

QString ErrorCode::errorMsg(const OptionalError& error) {
    // An absent error gets the same text as a service code missing from the table.
    if (!error) return networkText();
    return errorMsg(*error);
}

namespace {
const QHash<int, const char*>& serverTable() {
    // Built once on first use; the keys are the codes the service answers with, negative and zero
    // codes included.
    static const QHash<int, const char*> table = {
        {-1, QT_TRANSLATE_NOOP("ErrorCode", "服务器错误，请稍后再试!")},
        {0, QT_TRANSLATE_NOOP("ErrorCode", "成功")},
        {1, QT_TRANSLATE_NOOP("ErrorCode", "非法参数")},
        {2, QT_TRANSLATE_NOOP("ErrorCode", "非法消息内容")},
        {3, QT_TRANSLATE_NOOP("ErrorCode", "非法设备ID")},
        {4, QT_TRANSLATE_NOOP("ErrorCode", "非法设备类型")},
        {5, QT_TRANSLATE_NOOP("ErrorCode", "非法文件HASH")},
        {6, QT_TRANSLATE_NOOP("ErrorCode", "非法文件名称")},
        {7, QT_TRANSLATE_NOOP("ErrorCode", "非法文件大小")},
        {8, QT_TRANSLATE_NOOP("ErrorCode", "非法缩略图URL")},
        {9, QT_TRANSLATE_NOOP("ErrorCode", "非法文件类型")},
        {10, QT_TRANSLATE_NOOP("ErrorCode", "非法文件URL")},
        {11, QT_TRANSLATE_NOOP("ErrorCode", "非法消息ID")},
        {12, QT_TRANSLATE_NOOP("ErrorCode", "请使用4-16位的英文字符或数字")},
        {13, QT_TRANSLATE_NOOP("ErrorCode", "非法消息落款")},
        {14, QT_TRANSLATE_NOOP("ErrorCode", "非法消息标题")},
        {15, QT_TRANSLATE_NOOP("ErrorCode", "非法快递号")},
        {16, QT_TRANSLATE_NOOP("ErrorCode", "非法PUSH-TOKEN")},
        {17, QT_TRANSLATE_NOOP("ErrorCode", "请使用6-30位的英文字符或数字")},
        {18, QT_TRANSLATE_NOOP("ErrorCode", "非法授权开启值")},
        {101, QT_TRANSLATE_NOOP("ErrorCode", "非法设备")},
        {102, QT_TRANSLATE_NOOP("ErrorCode", "个性快递号不支持8位纯数字")},
        {103, QT_TRANSLATE_NOOP("ErrorCode", "短连接服务异常")},
        {104, QT_TRANSLATE_NOOP("ErrorCode", "token已存在")},
        {105, QT_TRANSLATE_NOOP("ErrorCode", "哎呀，这个快递号被人占了!")},
        {106, QT_TRANSLATE_NOOP("ErrorCode", "授权码不匹配")},
        {109, QT_TRANSLATE_NOOP("ErrorCode", "个性快递号每天只能修改一次!")},
        {110, QT_TRANSLATE_NOOP("ErrorCode", "客户端版本太低，请更新版本!")},
        {1001, QT_TRANSLATE_NOOP("ErrorCode", "网络异常，请重试!")},
        {9999, QT_TRANSLATE_NOOP("ErrorCode", "服务器维护中，请稍后再试!")},
    };
    return table;
}
}  // namespace

QString ErrorCode::serverErrorMsg(const Error& error) {
    // value() yields nullptr for a code not in the table, which picks the network text.
    const char* text = serverTable().value(error.code);
    return text ? translated(text) : networkText();
}

std::optional<QString> ErrorCode::serverReason(const Error& error) {
    // Unlike serverErrorMsg, no fallback text: nullopt tells the caller the code is unknown or
    // from another domain.
    const char* text = error.domain == kServerErrorDomain ? serverTable().value(error.code) : nullptr;
    if (!text) return std::nullopt;
    return translated(text);
}

QString ErrorCode::enclosureErrorMsg(const Error& error) {
    static const QHash<int, const char*> table = {
        {-1001, QT_TRANSLATE_NOOP("ErrorCode", "文件大小为0字节")},
        {-1002, QT_TRANSLATE_NOOP("ErrorCode", "磁盘空间已满，请清理磁盘后重试!")},
        {-1003, QT_TRANSLATE_NOOP("ErrorCode", "生成高分辨率缩略图失败")},
        {-1004, QT_TRANSLATE_NOOP("ErrorCode", "调整照片方向失败")},
    };
    // The default is passed through translation like the table's texts.
    return translated(table.value(error.code, QT_TRANSLATE_NOOP("ErrorCode", "客户端未知错误")));
}

QString ErrorCode::HTTPRequestErrorDomainErrorMsg(const Error&) {
    // Every transport failure reads the same to the owner: check the network and try again.
    return translated(QT_TRANSLATE_NOOP("ErrorCode", "网络异常，请检查后重试!"));
}
