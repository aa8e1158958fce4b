#pragma once

#include "lib/core/DelegatePointer.h"
#include "view/MessageView/MessageListHost.h"

#include <QPointer>
#include <QWidget>

class Enclosure;
class QLabel;
class QAbstractButton;
class VxMessage;
class DownloadProgressBar;

// The download panel of a message whose attachment is a file: type icon, name and size, and one of
// four arrangements — waiting (download button), downloading (progress and cancel), downloaded
// (open) and failed (download button and the reason).
class FileDownloadCell : public QWidget {
    Q_OBJECT
public:
    enum class Arrangement { Waiting, Downloading, Downloaded, Failed };

    explicit FileDownloadCell(QWidget* parent = nullptr);
    ~FileDownloadCell() override;

    void setMsg(VxMessage* msg);
    // The list whose page holds the panel; "open" goes through it.
    void setHost(MessageListHost* host) { host_ = host; }
    Arrangement arrangement() const { return arrangement_; }
    bool haveObservedOtherObject() const { return haveObservedOtherObject_; }

    // The file, its size and where its download stands, for a screen reader.
    QString accessibleSummary() const;

    // The failure text for an attachment's last download error.
    static QString failureText(const Enclosure* enclosure, const QString& current);

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* failureLabel() const { return failureLabel_; }
    QAbstractButton* downloadButton() const { return downloadButton_; }
    QAbstractButton* cancelButton() const { return cancelButton_; }
    QAbstractButton* openButton() const { return openButton_; }
    DownloadProgressBar* progress() const { return progress_; }

signals:
    // The arrangement or the downloaded percentage changed.
    void accessibleSummaryChanged();

public slots:
    void onStartDownloadEnclosure();
    void onCancelDownload();
    void onOpen();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showArrangement(Arrangement arrangement);
    void observe();
    void detach();
    Enclosure* enclosure() const;

    QPointer<VxMessage> msg_;
    DelegatePointer<MessageListHost> host_;
    QPointer<Enclosure> observed_;
    bool haveObservedOtherObject_ = false;
    Arrangement arrangement_ = Arrangement::Waiting;
    int spokenPercent_ = -1;
    QLabel* iconLabel_;
    QLabel* titleLabel_;
    QLabel* failureLabel_;
    DownloadProgressBar* progress_;
    QAbstractButton* downloadButton_;
    QAbstractButton* cancelButton_;
    QAbstractButton* openButton_;
};
