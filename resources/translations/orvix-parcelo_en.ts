<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AboutViewController</name>
    <message>
        <source>刷新消息</source>
        <translation>Refresh messages</translation>
    </message>
    <message>
        <source>打开设置</source>
        <translation>Open the settings</translation>
    </message>
    <message>
        <source>发送照片</source>
        <translation>Send a photo</translation>
    </message>
    <message>
        <source>复制当前消息</source>
        <translation>Copy the message</translation>
    </message>
    <message>
        <source>删除当前消息</source>
        <translation>Delete the message</translation>
    </message>
    <message>
        <source>打开或下载当前消息</source>
        <translation>Open or download it</translation>
    </message>
    <message>
        <source>返回或取消</source>
        <translation>Back or cancel</translation>
    </message>
    <message>
        <source>关于OrvixParcelo</source>
        <translation>About OrvixParcelo</translation>
    </message>
    <message>
        <source>在电脑浏览器上把文件和消息发送到手机</source>
        <translation>Send files and messages from a computer&apos;s browser to your phone</translation>
    </message>
    <message>
        <source>&lt;p align=center style=&apos;margin-bottom:4px&apos;&gt;快捷键&lt;/p&gt;&lt;table align=center&gt;%1&lt;/table&gt;</source>
        <translation>&lt;p align=center style=&apos;margin-bottom:4px&apos;&gt;Keys&lt;/p&gt;&lt;table align=center&gt;%1&lt;/table&gt;</translation>
    </message>
</context>
<context>
    <name>ActionSheet</name>
    <message>
        <source>选项</source>
        <translation>Options</translation>
    </message>
</context>
<context>
    <name>AppDelegate</name>
    <message>
        <source>用户协议</source>
        <translation>User agreement</translation>
    </message>
    <message>
        <source>使用前请阅读并同意以下协议</source>
        <translation>Please read and accept the agreement first</translation>
    </message>
    <message>
        <source>同意</source>
        <translation>Accept</translation>
    </message>
    <message>
        <source>不同意</source>
        <translation>Decline</translation>
    </message>
</context>
<context>
    <name>AppInfoViewController</name>
    <message>
        <source>软件使用许可协议</source>
        <translation>License agreement</translation>
    </message>
</context>
<context>
    <name>AppStoreMgr</name>
    <message>
        <source>更新提示</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>当前存在更新版本，是否更新软件？</source>
        <translation>A newer version is available. Update now?</translation>
    </message>
    <message>
        <source>稍后提示</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>前去更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>不再提示</source>
        <translation>Never</translation>
    </message>
</context>
<context>
    <name>CameraViewController</name>
    <message>
        <source>拍照</source>
        <translation>Shoot</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>CommitPictureViewController</name>
    <message>
        <source>预览</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>发送到电脑</source>
        <translation>Send to the computer</translation>
    </message>
    <message>
        <source>正在加载...</source>
        <translation>Loading...</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Send</translation>
    </message>
</context>
<context>
    <name>ConfigRowView</name>
    <message>
        <source>开关：打开或关闭“%1”</source>
        <translation>Switch: turns &quot;%1&quot; on or off</translation>
    </message>
</context>
<context>
    <name>ConfigViewController</name>
    <message>
        <source>快递号: %1</source>
        <translation>Number: %1</translation>
    </message>
    <message>
        <source>设置发送密码</source>
        <translation>Send password</translation>
    </message>
    <message>
        <source>让朋友给您发资料</source>
        <translation>Invite a friend to send</translation>
    </message>
    <message>
        <source>清空所有消息</source>
        <translation>Clear all messages</translation>
    </message>
    <message>
        <source>开机时自动启动</source>
        <translation>Start at login</translation>
    </message>
    <message>
        <source>新手引导</source>
        <translation>Guide</translation>
    </message>
    <message>
        <source>软件使用许可协议</source>
        <translation>License agreement</translation>
    </message>
    <message>
        <source>意见反馈</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>关于OrvixParcelo</source>
        <translation>About OrvixParcelo</translation>
    </message>
    <message>
        <source>建议你修改成您方便记忆的号码</source>
        <translation>Change it to one easy to remember</translation>
    </message>
    <message>
        <source>关闭窗口后在托盘中继续接收消息</source>
        <translation>Stays in the tray when closed</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>无法设置开机自动启动</source>
        <translation>Could not turn on the start at login</translation>
    </message>
    <message>
        <source>无法取消开机自动启动</source>
        <translation>Could not turn off the start at login</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>让朋友把您需要的资料，直接发送到您的手机上</source>
        <translation>Let friends send what you need straight to your phone</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>短信邀请</source>
        <translation>Invite by text message</translation>
    </message>
    <message>
        <source>复制邀请信息</source>
        <translation>Copy the invitation</translation>
    </message>
    <message>
        <source>显示二维码</source>
        <translation>Show a QR code</translation>
    </message>
    <message>
        <source>在电脑浏览器输入下面网址即可将资料发送到我的手机。</source>
        <translation>Open this address in a computer&apos;s browser to send files to my phone.</translation>
    </message>
    <message>
        <source>我的Parcelo号:%1</source>
        <translation>My Parcelo number: %1</translation>
    </message>
    <message>
        <source>
发送密码:%1</source>
        <translation>
Send password: %1</translation>
    </message>
    <message>
        <source>无法发送短信</source>
        <translation>Cannot send text messages</translation>
    </message>
    <message>
        <source>复制成功</source>
        <translation>Copied</translation>
    </message>
    <message>
        <source>扫码给我发资料</source>
        <translation>Scan to send me files</translation>
    </message>
    <message>
        <source>您要清空所有消息吗？</source>
        <translation>Clear all messages?</translation>
    </message>
    <message>
        <source>操作中...</source>
        <translation>Working...</translation>
    </message>
    <message>
        <source>操作完成!</source>
        <translation>Done!</translation>
    </message>
    <message>
        <source>清空失败，请稍后重试!</source>
        <translation>Could not clear, try again later!</translation>
    </message>
    <message>
        <source>加密指纹：%1</source>
        <translation>Sealing fingerprint: %1</translation>
    </message>
    <message>
        <source>发送页面显示的指纹与此相同时，资料只有这台设备能打开</source>
        <translation>When the send page shows this same fingerprint, only this device can open what is sent</translation>
    </message>
    <message>
        <source>设置项</source>
        <translation>Settings</translation>
    </message>
</context>
<context>
    <name>CustomNavigationBar</name>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>返回上一屏</source>
        <translation>Back to the previous screen</translation>
    </message>
</context>
<context>
    <name>DesktopNotifications</name>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>查看消息</source>
        <translation>Show message</translation>
    </message>
</context>
<context>
    <name>DesktopPresence</name>
    <message>
        <source>新消息</source>
        <translation>New message</translation>
    </message>
    <message numerus="yes">
        <source>%n条新消息</source>
        <translation>
            <numerusform>%n new message</numerusform>
            <numerusform>%n new messages</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Enclosure</name>
    <message>
        <source>未命名</source>
        <translation>Unnamed</translation>
    </message>
</context>
<context>
    <name>ErrorCode</name>
    <message>
        <source>网络异常</source>
        <translation>Network error</translation>
    </message>
    <message>
        <source>哎呀，网络有问题，请重试!</source>
        <translation>Oops, a network problem. Please try again!</translation>
    </message>
    <message>
        <source>服务器错误，请稍后再试!</source>
        <translation>Server error, please try again later!</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Success</translation>
    </message>
    <message>
        <source>非法参数</source>
        <translation>Invalid parameter</translation>
    </message>
    <message>
        <source>非法消息内容</source>
        <translation>Invalid message text</translation>
    </message>
    <message>
        <source>非法设备ID</source>
        <translation>Invalid device ID</translation>
    </message>
    <message>
        <source>非法设备类型</source>
        <translation>Invalid device type</translation>
    </message>
    <message>
        <source>非法文件HASH</source>
        <translation>Invalid file hash</translation>
    </message>
    <message>
        <source>非法文件名称</source>
        <translation>Invalid file name</translation>
    </message>
    <message>
        <source>非法文件大小</source>
        <translation>Invalid file size</translation>
    </message>
    <message>
        <source>非法缩略图URL</source>
        <translation>Invalid thumbnail URL</translation>
    </message>
    <message>
        <source>非法文件类型</source>
        <translation>Invalid file type</translation>
    </message>
    <message>
        <source>非法文件URL</source>
        <translation>Invalid file URL</translation>
    </message>
    <message>
        <source>非法消息ID</source>
        <translation>Invalid message ID</translation>
    </message>
    <message>
        <source>请使用4-16位的英文字符或数字</source>
        <translation>Use 4-16 letters or digits</translation>
    </message>
    <message>
        <source>非法消息落款</source>
        <translation>Invalid signature</translation>
    </message>
    <message>
        <source>非法消息标题</source>
        <translation>Invalid message title</translation>
    </message>
    <message>
        <source>非法快递号</source>
        <translation>Invalid express number</translation>
    </message>
    <message>
        <source>非法PUSH-TOKEN</source>
        <translation>Invalid push token</translation>
    </message>
    <message>
        <source>请使用6-30位的英文字符或数字</source>
        <translation>Use 6-30 letters or digits</translation>
    </message>
    <message>
        <source>非法授权开启值</source>
        <translation>Invalid password switch</translation>
    </message>
    <message>
        <source>非法设备</source>
        <translation>Invalid device</translation>
    </message>
    <message>
        <source>个性快递号不支持8位纯数字</source>
        <translation>A personal number cannot be 8 digits</translation>
    </message>
    <message>
        <source>短连接服务异常</source>
        <translation>Short link service failed</translation>
    </message>
    <message>
        <source>token已存在</source>
        <translation>Token already exists</translation>
    </message>
    <message>
        <source>哎呀，这个快递号被人占了!</source>
        <translation>Oops, that number is taken!</translation>
    </message>
    <message>
        <source>授权码不匹配</source>
        <translation>Wrong send password</translation>
    </message>
    <message>
        <source>个性快递号每天只能修改一次!</source>
        <translation>The number can change once a day!</translation>
    </message>
    <message>
        <source>客户端版本太低，请更新版本!</source>
        <translation>This version is too old, please update!</translation>
    </message>
    <message>
        <source>网络异常，请重试!</source>
        <translation>Network error, please try again!</translation>
    </message>
    <message>
        <source>服务器维护中，请稍后再试!</source>
        <translation>Service under maintenance, try again later!</translation>
    </message>
    <message>
        <source>文件大小为0字节</source>
        <translation>The file is empty</translation>
    </message>
    <message>
        <source>磁盘空间已满，请清理磁盘后重试!</source>
        <translation>The disk is full. Free some space and retry!</translation>
    </message>
    <message>
        <source>生成高分辨率缩略图失败</source>
        <translation>Could not make the picture</translation>
    </message>
    <message>
        <source>调整照片方向失败</source>
        <translation>Could not turn the photo</translation>
    </message>
    <message>
        <source>客户端未知错误</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>网络异常，请检查后重试!</source>
        <translation>Network error, retry!</translation>
    </message>
</context>
<context>
    <name>FeedbackViewController</name>
    <message>
        <source>邮箱</source>
        <translation>Email</translation>
    </message>
    <message>
        <source>手机号</source>
        <translation>Phone</translation>
    </message>
    <message>
        <source>飞信</source>
        <translation>Fetion</translation>
    </message>
    <message>
        <source>意见反馈</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>提交</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>您的意见</source>
        <translation>Your feedback</translation>
    </message>
    <message>
        <source>请写下您的意见和建议，我们会认真阅读</source>
        <translation>Tell us what you think; we read everything</translation>
    </message>
    <message>
        <source>联系方式（选填）</source>
        <translation>Contact (optional)</translation>
    </message>
    <message>
        <source>方便我们联系您</source>
        <translation>So we can reach you</translation>
    </message>
    <message>
        <source>联系方式只用于回复您的反馈。</source>
        <translation>Only used to answer your feedback.</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>请填写反馈内容</source>
        <translation>Please write your feedback</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>提交反馈中...</source>
        <translation>Sending...</translation>
    </message>
    <message>
        <source>反馈成功，感谢您的反馈!</source>
        <translation>Thank you for your feedback!</translation>
    </message>
    <message>
        <source>网络异常，请稍后再试</source>
        <translation>Network error, try again later</translation>
    </message>
    <message>
        <source>操作太过频繁，请稍后再试</source>
        <translation>Too often, try again later</translation>
    </message>
    <message>
        <source>选择联系方式</source>
        <translation>Choose a contact</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>选择联系方式的种类</source>
        <translation>Choose the kind of contact</translation>
    </message>
</context>
<context>
    <name>FileBrowserViewController</name>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>邮件发送</source>
        <translation>Mail</translation>
    </message>
    <message>
        <source>用其他应用打开</source>
        <translation>Open with</translation>
    </message>
    <message>
        <source>无法播放：缺少 GStreamer 播放插件
可以用邮件发送，或用其他应用打开</source>
        <translation>Cannot play: GStreamer plugins missing
Mail it or open it with another app</translation>
    </message>
    <message>
        <source>暂不支持预览此类文件
可以用邮件发送，或用其他应用打开</source>
        <translation>No preview for this kind of file
Mail it or open it with another app</translation>
    </message>
    <message>
        <source>正在加载...</source>
        <translation>Loading...</translation>
    </message>
    <message>
        <source>文件太大（超过%1MB），无法在此预览
可以用邮件发送，或用其他应用打开</source>
        <translation>Too large to preview (over %1MB)
Mail it or open it with another app</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>正在生成预览...</source>
        <translation>Making a preview...</translation>
    </message>
    <message>
        <source>无法打开</source>
        <translation>Cannot open</translation>
    </message>
    <message>
        <source>此文件无法被其他应用程序打开。</source>
        <translation>No other application can open this file.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>文件内容</source>
        <translation>File contents</translation>
    </message>
</context>
<context>
    <name>FileDownloadCell</name>
    <message>
        <source>下载</source>
        <translation>Get</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>该文件不存在!</source>
        <translation>The file is gone!</translation>
    </message>
    <message>
        <source>下载这个文件，下载完成后打开</source>
        <translation>Downloads this file, then opens it</translation>
    </message>
    <message>
        <source>停止下载这个文件</source>
        <translation>Stops downloading this file</translation>
    </message>
    <message>
        <source>打开下载好的文件</source>
        <translation>Opens the downloaded file</translation>
    </message>
    <message>
        <source>文件 %1，未下载</source>
        <translation>File %1, not downloaded</translation>
    </message>
    <message>
        <source>文件 %1，正在下载 %2%</source>
        <translation>File %1, downloading %2%</translation>
    </message>
    <message>
        <source>文件 %1，已下载</source>
        <translation>File %1, downloaded</translation>
    </message>
    <message>
        <source>文件 %1，下载失败：%2</source>
        <translation>File %1, download failed: %2</translation>
    </message>
</context>
<context>
    <name>GuideViewController</name>
    <message>
        <source>关闭引导</source>
        <translation>Close the guide</translation>
    </message>
</context>
<context>
    <name>ImageBrowserViewController</name>
    <message>
        <source>保存到相册</source>
        <translation>Save to Pictures</translation>
    </message>
    <message>
        <source>邮件发送</source>
        <translation>Mail</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>正在加载图片...</source>
        <translation>Loading the picture...</translation>
    </message>
    <message>
        <source>正在保存到本地相册</source>
        <translation>Saving to Pictures</translation>
    </message>
    <message>
        <source>保存失败</source>
        <translation>Saving failed</translation>
    </message>
    <message>
        <source>成功保存到本地相册</source>
        <translation>Saved to Pictures</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>MessageListViewController</name>
    <message>
        <source>发送照片到电脑 (%1)</source>
        <translation>Send a photo to the computer (%1)</translation>
    </message>
    <message>
        <source>设置 (%1)</source>
        <translation>Settings (%1)</translation>
    </message>
    <message>
        <source>快递号: %1</source>
        <translation>Number: %1</translation>
    </message>
    <message>
        <source>哎呀，网络有问题，请重试!</source>
        <translation>Oops, a network problem. Please try again!</translation>
    </message>
    <message numerus="yes">
        <source>%n条新消息</source>
        <translation>
            <numerusform>%n new message</numerusform>
            <numerusform>%n new messages</numerusform>
        </translation>
    </message>
    <message>
        <source>没有新消息</source>
        <translation>No new messages</translation>
    </message>
    <message>
        <source>确认删除本条消息？</source>
        <translation>Delete this message?</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>读取消息失败，请重试!</source>
        <translation>Could not read the messages, retry!</translation>
    </message>
    <message>
        <source>发送照片</source>
        <translation>Send a photo</translation>
    </message>
    <message>
        <source>用相机拍一张或从图片文件夹选一张，发送到网页</source>
        <translation>Take one with the camera or choose one from a picture folder, and send it to the web page</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>快递号、发送密码、邀请好友、清空消息和关于</source>
        <translation>Express number, send password, inviting friends, clearing messages and about</translation>
    </message>
    <message>
        <source>消息列表</source>
        <translation>Messages</translation>
    </message>
</context>
<context>
    <name>MessagePageView</name>
    <message>
        <source>菜单</source>
        <translation>Menu</translation>
    </message>
    <message>
        <source>上传失败，点击图片重新上传</source>
        <translation>Upload failed, click to retry</translation>
    </message>
    <message>
        <source>正在为您上传照片...</source>
        <translation>Uploading the photo...</translation>
    </message>
    <message>
        <source>生成上传任务失败，请重新选择照片上传!</source>
        <translation>Upload failed, choose the photo again!</translation>
    </message>
    <message>
        <source>正在准备为您上传...</source>
        <translation>Preparing the upload...</translation>
    </message>
    <message>
        <source>复制成功</source>
        <translation>Copied</translation>
    </message>
    <message>
        <source>请选择需要的操作</source>
        <translation>Choose what to do</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>短信转发</source>
        <translation>Forward by text</translation>
    </message>
    <message>
        <source>邮件转发</source>
        <translation>Forward by mail</translation>
    </message>
    <message>
        <source>复制、转发或删除这条消息</source>
        <translation>Copy, forward or delete this message</translation>
    </message>
    <message>
        <source>图片</source>
        <translation>Picture</translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
    <message>
        <source>加密消息：只有这台设备能打开</source>
        <translation>Sealed message: only this device can open it</translation>
    </message>
    <message>
        <source>加密消息：这台设备无法打开</source>
        <translation>Sealed message: this device cannot open it</translation>
    </message>
    <message>
        <source>消息正文</source>
        <translation>Message text</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>转发</source>
        <translation>Forward</translation>
    </message>
</context>
<context>
    <name>MyHelper</name>
    <message>
        <source>今天 %1</source>
        <translation>Today %1</translation>
    </message>
    <message>
        <source>昨天 %1</source>
        <translation>Yesterday %1</translation>
    </message>
</context>
<context>
    <name>PhotoSendFlow</name>
    <message>
        <source>启动摄像头失败，请检查摄像头是否能够正常使用。</source>
        <translation>The camera did not start. Check that it works.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>选择照片</source>
        <translation>Choose a photo</translation>
    </message>
    <message>
        <source>图片 (*.jpg *.jpeg *.png *.gif *.bmp *.webp *.JPG *.JPEG *.PNG)</source>
        <translation>Pictures (*.jpg *.jpeg *.png *.gif *.bmp *.webp *.JPG *.JPEG *.PNG)</translation>
    </message>
    <message>
        <source>正在读取图片...</source>
        <translation>Reading the picture...</translation>
    </message>
    <message>
        <source>无法发送</source>
        <translation>Cannot send</translation>
    </message>
    <message>
        <source>找不到文件“%1”。</source>
        <translation>&quot;%1&quot; was not found.</translation>
    </message>
    <message>
        <source>“%1”不是图片，只能发送照片。</source>
        <translation>&quot;%1&quot; is not a picture; only photos can be sent.</translation>
    </message>
    <message>
        <source>拍照</source>
        <translation>Take a photo</translation>
    </message>
    <message>
        <source>从图片文件夹选择</source>
        <translation>Choose from a folder</translation>
    </message>
</context>
<context>
    <name>PhotoUploadPipeline</name>
    <message>
        <source>生成上传任务失败，您的磁盘空间可能已满，请清除些磁盘空间后重试!</source>
        <translation>Could not prepare the upload; the disk may be full. Free some space and retry!</translation>
    </message>
    <message>
        <source>照片上传成功！您可以通过电脑访问:
%1
点击右上角的&quot;手机上传照片&quot;查看</source>
        <translation>Photo sent! On a computer, open:
%1
and choose &quot;Phone photos&quot; at the top right</translation>
    </message>
</context>
<context>
    <name>RefreshTableHeaderView</name>
    <message>
        <source>最后更新: 从未</source>
        <translation>Last updated: never</translation>
    </message>
    <message>
        <source>最后更新: </source>
        <translation>Last updated: </translation>
    </message>
    <message>
        <source>下拉刷新...</source>
        <translation>Pull down to refresh...</translation>
    </message>
    <message>
        <source>松开即可刷新...</source>
        <translation>Release to refresh...</translation>
    </message>
    <message>
        <source>加载中...</source>
        <translation>Loading...</translation>
    </message>
</context>
<context>
    <name>RegistDeviceViewController</name>
    <message>
        <source>注册失败，请检查网络后重试</source>
        <translation>Registration failed, check the network and retry</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>注册失败：%1</source>
        <translation>Registration failed: %1</translation>
    </message>
    <message>
        <source>正在为您注册快递号，请稍候...</source>
        <translation>Registering your express number...</translation>
    </message>
    <message>
        <source>同意用户协议后开始注册快递号</source>
        <translation>Registration starts once you accept the agreement</translation>
    </message>
    <message>
        <source>&lt;div style=&apos;font-size:%1px;font-weight:bold;color:%2&apos;&gt;OrvixParcelo&lt;/div&gt;&lt;div style=&apos;font-size:%3px;color:%4&apos;&gt;文件快递&lt;/div&gt;</source>
        <translation>&lt;div style=&apos;font-size:%1px;font-weight:bold;color:%2&apos;&gt;OrvixParcelo&lt;/div&gt;&lt;div style=&apos;font-size:%3px;color:%4&apos;&gt;File drop&lt;/div&gt;</translation>
    </message>
</context>
<context>
    <name>SetPermitCodeViewController</name>
    <message>
        <source>设置发送密码</source>
        <translation>Send password</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>发送密码</source>
        <translation>Send password</translation>
    </message>
    <message>
        <source>开启后，朋友在网页上给您发资料时需要输入发送密码。</source>
        <translation>When on, friends sending from the web page must type the send password.</translation>
    </message>
    <message>
        <source>4-16位英文字符和数字</source>
        <translation>4-16 letters and digits</translation>
    </message>
    <message>
        <source>显示密码</source>
        <translation>Show password</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>发送密码不能为空</source>
        <translation>The send password is empty</translation>
    </message>
    <message>
        <source>请输入4-16位英文字符和数字</source>
        <translation>Enter 4-16 letters and digits</translation>
    </message>
    <message>
        <source>处理中</source>
        <translation>Working</translation>
    </message>
    <message>
        <source>设置成功</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>开关：朋友在网页上发送时是否需要输入发送密码</source>
        <translation>Switch: whether friends must type the send password on the web page</translation>
    </message>
</context>
<context>
    <name>SetToKeyViewController</name>
    <message>
        <source>设置快递号</source>
        <translation>Express number</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>个性快递号</source>
        <translation>Personal number</translation>
    </message>
    <message>
        <source>快递号是朋友给您发资料时填写的号码，建议改成方便记忆的号码。个性快递号一天只能修改一次。</source>
        <translation>Friends type your express number to send you files: make it easy to remember. It can change once a day.</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>个性快递号不能为空</source>
        <translation>The number is empty</translation>
    </message>
    <message>
        <source>个性快递号一天只能修改一次，您确定要修改吗?</source>
        <translation>The number can change once a day. Change it now?</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>处理中</source>
        <translation>Working</translation>
    </message>
    <message>
        <source>设置成功</source>
        <translation>Done</translation>
    </message>
</context>
<context>
    <name>ShareMessageHelper</name>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>请配置您的邮箱</source>
        <translation>Please set up your mail</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>无法发送短信</source>
        <translation>Cannot send text messages</translation>
    </message>
    <message>
        <source>OrvixParcelo分享文件：“%1”</source>
        <translation>OrvixParcelo shared file: &quot;%1&quot;</translation>
    </message>
    <message>
        <source>HI，
我通过OrvixParcelo给你分享了文件：“%1”
文件查看地址： %2 
</source>
        <translation>Hi,
I shared a file with you through OrvixParcelo: &quot;%1&quot;
Get it at: %2 
</translation>
    </message>
    <message>
        <source>正在准备附件...</source>
        <translation>Preparing the attachment...</translation>
    </message>
    <message>
        <source>OrvixParcelo分享</source>
        <translation>Shared through OrvixParcelo</translation>
    </message>
    <message>
        <source>附件复制失败，邮件未能发送，请检查磁盘空间后重试</source>
        <translation>Could not copy the attachment, so no mail was sent. Check the disk space and retry</translation>
    </message>
</context>
<context>
    <name>TableView</name>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>删除这一行</source>
        <translation>Delete this row</translation>
    </message>
</context>
<context>
    <name>TrayIcon</name>
    <message>
        <source>打开%1</source>
        <translation>Open %1</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message numerus="yes">
        <source>%1 - %n条新消息</source>
        <translation>
            <numerusform>%1 - %n new message</numerusform>
            <numerusform>%1 - %n new messages</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>VxMessage</name>
    <message>
        <source>附件地址:%1</source>
        <translation>Attachment: %1</translation>
    </message>
    <message>
        <source>上传助手</source>
        <translation>Photo upload</translation>
    </message>
    <message>
        <source>无法打开的加密消息</source>
        <translation>A sealed message this device cannot open</translation>
    </message>
</context>
</TS>
