#pragma once

#include <QObject>

#include <mutex>

// The network-activity count of the HTTP request client: how many requests have their connection
// open. The indicator goes on whenever a connection opens and goes off 0.5 seconds after the count
// dropped to zero, unless it rose again meanwhile. The application shell shows
// networkActivityIndicatorVisible().
class HTTPRequestActivity : public QObject {
    Q_OBJECT
public:
    // Created on first use (on the main thread, by the first request started), never destroyed.
    static HTTPRequestActivity* shared();

    // Main thread.
    bool networkActivityIndicatorVisible() const { return visible_; }
    // Any thread.
    int openConnectionCount() const;

    // Called by the request thread as connections open and close.
    void connectionOpened();
    void connectionClosed();

signals:
    // Emitted on the main thread when the indicator switches on or off.
    void networkActivityIndicatorVisibleChanged(bool visible);

private:
    HTTPRequestActivity();
    void setVisible(bool visible);
    void switchOffIfIdle();

    mutable std::mutex mutex_;
    int count_ = 0;
    bool visible_ = false;
};
