#include "protocol/ErrorCode.h"

#include <QHash>

namespace {
const QString& networkText() {
    static const QString text = QStringLiteral("网络异常");
    return text;
}
}  // namespace

QString ErrorCode::errorMsg(const Error& error) {
    if (error.domain == kServerErrorDomain) return serverErrorMsg(error);
    if (error.domain == kEnclosureErrorDomain) return enclosureErrorMsg(error);
    if (error.domain == kHTTPRequestErrorDomain) return HTTPRequestErrorDomainErrorMsg(error);
    return QStringLiteral("哎呀，网络有问题，请重试!");
}

QString ErrorCode::errorMsg(const OptionalError& error) {
    if (!error) return networkText();
    return errorMsg(*error);
}

QString ErrorCode::serverErrorMsg(const Error& error) {
    static const QHash<int, QString> table = {
        {-1, QStringLiteral("服务器错误，请稍后再试!")},
        {0, QStringLiteral("成功")},
        {1, QStringLiteral("非法参数")},
        {2, QStringLiteral("非法消息内容")},
        {3, QStringLiteral("非法设备ID")},
        {4, QStringLiteral("非法设备类型")},
        {5, QStringLiteral("非法文件HASH")},
        {6, QStringLiteral("非法文件名称")},
        {7, QStringLiteral("非法文件大小")},
        {8, QStringLiteral("非法缩略图URL")},
        {9, QStringLiteral("非法文件类型")},
        {10, QStringLiteral("非法文件URL")},
        {11, QStringLiteral("非法消息ID")},
        {12, QStringLiteral("请使用4-16位的英文字符或数字")},
        {13, QStringLiteral("非法消息落款")},
        {14, QStringLiteral("非法消息标题")},
        {15, QStringLiteral("非法快递号")},
        {16, QStringLiteral("非法PUSH-TOKEN")},
        {17, QStringLiteral("请使用6-30位的英文字符或数字")},
        {18, QStringLiteral("非法授权开启值")},
        {101, QStringLiteral("非法设备")},
        {102, QStringLiteral("个性快递号不支持8位纯数字")},
        {103, QStringLiteral("短连接服务异常")},
        {104, QStringLiteral("token已存在")},
        {105, QStringLiteral("哎呀，这个快递号被人占了!")},
        {106, QStringLiteral("授权码不匹配")},
        {109, QStringLiteral("个性快递号每天只能修改一次!")},
        {110, QStringLiteral("客户端版本太低，请更新版本!")},
        {1001, QStringLiteral("网络异常，请重试!")},
        {9999, QStringLiteral("服务器维护中，请稍后再试!")},
    };
    return table.value(error.code, networkText());
}

QString ErrorCode::enclosureErrorMsg(const Error& error) {
    static const QHash<int, QString> table = {
        {-1001, QStringLiteral("文件大小为0字节")},
        {-1002, QStringLiteral("磁盘空间已满，请清理磁盘后重试!")},
        {-1003, QStringLiteral("生成高分辨率缩略图失败")},
        {-1004, QStringLiteral("调整照片方向失败")},
    };
    return table.value(error.code, QStringLiteral("客户端未知错误"));
}

QString ErrorCode::HTTPRequestErrorDomainErrorMsg(const Error&) {
    // Every transport failure reads the same to the owner: check the network and try again.
    return QStringLiteral("网络异常，请检查后重试!");
}
