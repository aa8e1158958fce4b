// The only file that includes Boost.Beast: its headers are heavy to compile, and nothing else in
// the service needs to know what carries a request.
#include "HttpServer.h"

#include "MultipartForm.h"
#include "MultipartStream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>

#include <openssl/ssl.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using net::awaitable;

namespace {

constexpr auto kAwait = net::as_tuple(net::use_awaitable);
constexpr auto kWriteTimeout = std::chrono::seconds(60);
// Events waiting for a stream whose reader has stalled; older ones go first (the phone pulls
// everything when it reconnects anyway).
constexpr size_t kMaxQueuedEvents = 64;
// The last chunk of a stream being ended goes out within this, or the connection is just closed.
constexpr auto kLastChunkTimeout = std::chrono::seconds(5);
// Held streams are visited by a wheel: every stream once per turn, a tenth of them per tick. A
// tick stops writing keep-alive comments once it has spent its budget (each is a send on the
// socket); the rest wait a turn, so streams that all opened in the same second (a restart) do not
// make one tick hold its thread for long on a busy machine.
constexpr auto kWheelTick = std::chrono::milliseconds(100);
constexpr size_t kWheelSlots = 10;
constexpr auto kTickBudget = std::chrono::milliseconds(8);
constexpr size_t kMaxLingerBytes = 16 * 1024 * 1024;

// A multipart body fed to the streaming form parser as it arrives: the file part goes to disk,
// nothing of it stays in memory.
struct UploadBody {
    struct value_type {
        std::shared_ptr<MultipartStream> form;
    };
    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
        void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) {
            ec = body_.form ? beast::error_code() : make_error_code(beast::errc::invalid_argument);
        }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            std::size_t n = 0;
            for (const auto b : beast::buffers_range_ref(buffers)) {
                if (!body_.form->feed(static_cast<const char*>(b.data()), b.size())) {
                    ec = make_error_code(beast::errc::invalid_argument);
                    return n;
                }
                n += b.size();
            }
            ec = {};
            return n;
        }
        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

using Clock = std::chrono::steady_clock;

// One chunk of a chunked body: its size in hex, the bytes, a line end.
void appendChunk(std::string& out, std::string_view data) {
    static const char hex[] = "0123456789abcdef";
    char size[2 * sizeof(size_t)];
    size_t n = data.size(), at = sizeof size;
    do {
        size[--at] = hex[n & 15];
        n >>= 4;
    } while (n > 0);
    out.append(size + at, sizeof size - at);
    out += "\r\n";
    out += data;
    out += "\r\n";
}

class KeepAliveWheel;

// The server's count of a connection, given back when the connection goes (the server's type,
// erased here).
using ConnectionPlace = std::unique_ptr<void, void (*)(void*)>;

// A push stream once its answer has begun: what a quiet stream holds is this object, its socket
// and its place in the hub, with no buffer, no timer and no suspended request of its own. The
// bytes of a write exist only while it is in flight. send() and close() come from any thread and
// are posted to the stream's I/O thread; everything else runs there.
class HeldStream : public EventSink, public std::enable_shared_from_this<HeldStream> {
public:
    HeldStream(KeepAliveWheel& wheel, int keepAliveSeconds, std::string keepAlive)
        : wheel_(wheel), keepAlive_(std::move(keepAlive)), keepAliveSeconds_(std::max(keepAliveSeconds, 1)) {}
    void send(std::string chunk) override;
    void close() override;

    // Starts with the answer's head and first events already composed. `opened` is kept for the
    // stream's life (what it holds, a subscription for one, lives as long as the stream); `ended`
    // leaves the hub.
    void begin(std::string greeting, std::function<std::function<void()>(std::shared_ptr<EventSink>)> opened,
               std::function<void()> ended);
    // The wheel's visit: a keep-alive when quiet for the interval, the end of a write that stalled.
    // True when it wrote a keep-alive.
    bool visit(Clock::time_point now, bool mayWrite);
    // The server stops: the socket closes, nothing is said, and the hub is not told (it has
    // closed first).
    void abandon();

    size_t slot = 0;
    size_t position = 0;

protected:
    virtual void asyncWrite() = 0;
    virtual void closeSocket() = 0;
    void written(bool failed);

    std::string out_;

private:
    void enqueue(std::string chunk);
    void flush();
    void startWrite();
    void shutdown();
    void leaveHub();

    KeepAliveWheel& wheel_;
    std::vector<std::string> queue_;
    std::function<std::function<void()>(std::shared_ptr<EventSink>)> opened_;
    std::function<void()> ended_;
    std::string keepAlive_;
    Clock::time_point lastWrite_;
    Clock::time_point writeStarted_;
    int keepAliveSeconds_;
    bool writing_ = false;
    bool closing_ = false;
    bool lastSent_ = false;
    bool closed_ = false;
};

// The held streams of one I/O thread and the one timer that visits them.
class KeepAliveWheel {
public:
    explicit KeepAliveWheel(net::io_context& context)
        : context(context), timer_(context), slots_(kWheelSlots) {}

    void start() { arm(); }
    void add(std::shared_ptr<HeldStream> stream) {
        // Round-robin over the slots: streams opened together are visited on different ticks.
        stream->slot = next_++ % slots_.size();
        auto& slot = slots_[stream->slot];
        stream->position = slot.size();
        slot.push_back(std::move(stream));
    }
    void remove(HeldStream& stream) {
        auto& slot = slots_[stream.slot];
        if (stream.position >= slot.size() || slot[stream.position].get() != &stream) return;
        const size_t at = stream.position;
        if (at + 1 != slot.size()) {
            slot[at] = std::move(slot.back());
            slot[at]->position = at;
        }
        slot.pop_back();
    }
    // Threads joined: every stream is dropped without a word.
    void abandonAll() {
        for (auto& slot : slots_) {
            auto streams = std::move(slot);
            for (auto& stream : streams) stream->abandon();
        }
    }
    int64_t longestTickMicros() const { return longestTick_.load(std::memory_order_relaxed); }
    int64_t longestTickCpuMicros() const { return longestTickCpu_.load(std::memory_order_relaxed); }

    net::io_context& context;

private:
    void arm() {
        timer_.expires_after(kWheelTick);
        timer_.async_wait([this](const beast::error_code& ec) {
            if (ec) return;
            tick();
            arm();
        });
    }
    static int64_t threadCpuMicros() {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    }
    void tick() {
        const int64_t cpuAtStart = threadCpuMicros();
        const auto now = Clock::now();
        auto& slot = slots_[cursor_++ % slots_.size()];
        size_t written = 0;
        bool mayWrite = true;
        // Walked by index from the end: a visit may end a stream, which takes it out of the slot.
        for (size_t i = slot.size(); i-- > 0;) {
            if (i >= slot.size()) continue;
            const auto stream = slot[i];
            // The clock is read every 32 writes, not every one.
            if (stream->visit(now, mayWrite) && ++written % 32 == 0) mayWrite = Clock::now() - now < kTickBudget;
        }
        const int64_t took =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - now).count();
        if (took > longestTick_.load(std::memory_order_relaxed))
            longestTick_.store(took, std::memory_order_relaxed);
        // On a busy machine the wall clock also counts the time the thread was not running at all.
        const int64_t cpu = threadCpuMicros() - cpuAtStart;
        if (cpu > longestTickCpu_.load(std::memory_order_relaxed))
            longestTickCpu_.store(cpu, std::memory_order_relaxed);
    }

    net::steady_timer timer_;
    std::vector<std::vector<std::shared_ptr<HeldStream>>> slots_;
    size_t cursor_ = 0;
    size_t next_ = 0;
    std::atomic<int64_t> longestTick_{0};
    std::atomic<int64_t> longestTickCpu_{0};
};

void HeldStream::send(std::string chunk) {
    net::post(wheel_.context, [self = shared_from_this(), chunk = std::move(chunk)]() mutable {
        self->enqueue(std::move(chunk));
    });
}

void HeldStream::close() {
    net::post(wheel_.context, [self = shared_from_this()] {
        self->closing_ = true;
        self->flush();
    });
}

void HeldStream::begin(std::string greeting,
                       std::function<std::function<void()>(std::shared_ptr<EventSink>)> opened,
                       std::function<void()> ended) {
    opened_ = std::move(opened);
    ended_ = std::move(ended);
    lastWrite_ = Clock::now();
    out_ = std::move(greeting);
    startWrite();
}

void HeldStream::enqueue(std::string chunk) {
    // What was sent before the close still goes out (a stream may end with its news); nothing after.
    if (closing_ || closed_) return;
    // A reader that stalls loses the older events first: the phone pulls everything when it
    // reconnects anyway.
    if (queue_.size() >= kMaxQueuedEvents) queue_.erase(queue_.begin());
    queue_.push_back(std::move(chunk));
    flush();
}

void HeldStream::flush() {
    if (writing_ || closed_) return;
    if (!queue_.empty()) {
        for (const auto& event : queue_) appendChunk(out_, event);
        std::vector<std::string>().swap(queue_);
        startWrite();
    } else if (closing_ && !lastSent_) {
        leaveHub();
        lastSent_ = true;
        out_ = "0\r\n\r\n";
        startWrite();
    } else if (lastSent_) {
        shutdown();
    }
}

void HeldStream::startWrite() {
    writing_ = true;
    writeStarted_ = Clock::now();
    asyncWrite();
}

void HeldStream::written(bool failed) {
    writing_ = false;
    if (failed || closed_) return shutdown();
    lastWrite_ = Clock::now();
    // A quiet stream keeps no buffer: the next write makes its own.
    std::string().swap(out_);
    flush();
}

bool HeldStream::visit(Clock::time_point now, bool mayWrite) {
    if (closed_) return false;
    if (writing_) {
        if (now - writeStarted_ >
            (lastSent_ ? std::chrono::seconds(kLastChunkTimeout) : std::chrono::seconds(kWriteTimeout)))
            shutdown();
        return false;
    }
    if (closing_ || !mayWrite || now - lastWrite_ < std::chrono::seconds(keepAliveSeconds_)) return false;
    appendChunk(out_, keepAlive_);
    startWrite();
    return true;
}

void HeldStream::shutdown() {
    if (closed_) return;
    closed_ = true;
    leaveHub();
    closeSocket();
    wheel_.remove(*this);
}

void HeldStream::leaveHub() {
    const auto ended = std::move(ended_);
    ended_ = nullptr;
    if (ended) ended();
    opened_ = nullptr;
}

void HeldStream::abandon() {
    closed_ = true;
    ended_ = nullptr;
    opened_ = nullptr;
    closeSocket();
}

// The held stream over a plain socket or a TLS stream.
template <class Socket>
class HeldStreamOn final : public HeldStream {
public:
    HeldStreamOn(Socket socket, ConnectionPlace place, KeepAliveWheel& wheel, int keepAliveSeconds,
                 std::string keepAlive)
        : HeldStream(wheel, keepAliveSeconds, std::move(keepAlive)),
          socket_(std::move(socket)),
          place_(std::move(place)) {}

private:
    void asyncWrite() override {
        net::async_write(
            socket_, net::buffer(out_),
            [self = shared_from_this(), this](const beast::error_code& ec, size_t) { written(bool(ec)); });
    }
    void closeSocket() override {
        beast::error_code ignored;
        auto& socket = lowest();
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        socket.close(ignored);
    }
    tcp::socket& lowest() {
        if constexpr (std::is_same_v<Socket, tcp::socket>)
            return socket_;
        else
            return socket_.next_layer().socket();
    }

    Socket socket_;
    ConnectionPlace place_;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            i += 2;
        } else if (plusIsSpace && s[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool isTrusted(const std::vector<std::string>& trusted, const std::string& address) {
    return std::find(trusted.begin(), trusted.end(), address) != trusted.end();
}

// Whom a request speaks for. From one of our own proxies: the last X-Forwarded-For entry that is
// not one of them. Each proxy appends the address it saw, so only what our proxies wrote can be
// believed; anything to the left came from the client and may be made up. From anyone else the
// header is the client's own claim and changes nothing.
std::string clientAddress(const HttpRequest& req, const std::string& peer,
                          const std::vector<std::string>& trusted) {
    if (!isTrusted(trusted, peer)) return peer;
    std::vector<std::string_view> entries;
    for (const auto& [name, value] : req.headers) {
        if (name != "x-forwarded-for") continue;
        std::string_view rest = value;
        for (;;) {
            const size_t comma = rest.find(',');
            entries.push_back(trimmed(rest.substr(0, comma)));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const auto address = HttpServer::normalAddress(std::string(*it));
        // Our proxy never writes a malformed entry: past one, nothing further left is its word.
        if (!address) break;
        if (!isTrusted(trusted, *address)) return *address;
    }
    return peer;
}

template <class Fields>
HttpRequest requestOf(const http::request_header<Fields>& head, const std::string& remote,
                      const std::vector<std::string>& trustedProxies) {
    HttpRequest req;
    req.method = std::string(head.method_string());
    req.remoteAddr = remote;
    const std::string_view target = head.target();
    const size_t question = target.find('?');
    req.path = percentDecode(target.substr(0, question), false);
    if (question != std::string_view::npos) {
        std::string_view query = target.substr(question + 1);
        while (!query.empty()) {
            const size_t amp = query.find('&');
            const std::string_view item = query.substr(0, amp);
            if (!item.empty()) {
                const size_t eq = item.find('=');
                req.query.emplace(percentDecode(item.substr(0, eq), true),
                                  eq == std::string_view::npos ? std::string() : percentDecode(item.substr(eq + 1), true));
            }
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    for (const auto& field : head) {
        std::string name(field.name_string());
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        req.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    req.remoteAddr = clientAddress(req, remote, trustedProxies);
    return req;
}

bool iequals(std::string_view a, std::string_view b) { return HttpResponse::equalsIgnoringCase(a, b); }

// Asio's own SSL stream, not Beast's ssl_stream: the latter's write coalescing turns a gather
// write whose first buffer was just written into a write of nothing, which ends net::async_write
// early, and an answer's body never left (its head and body go out as one gather write).
using TlsStream = net::ssl::stream<beast::tcp_stream>;

// The TCP layer under a connection, plain or TLS: where deadlines are set and the socket closed.
template <class Stream>
beast::tcp_stream& tcpOf(Stream& stream) {
    return beast::get_lowest_layer(stream);
}

}  // namespace

struct HttpServer::Impl {
    Impl(HttpRouter& r, Limits l)
        : router(r), limits(l), contexts(makeContexts(l.ioThreads)), acceptor(*contexts[0]),
          workers(static_cast<size_t>(std::max(l.workerThreads, 1))) {}

    // One io_context per thread, each connection on one of them for its whole life: a
    // connection's handlers then never run on two threads at once, with no strand to guard them.
    static std::vector<std::unique_ptr<net::io_context>> makeContexts(int n) {
        std::vector<std::unique_ptr<net::io_context>> out;
        for (int i = 0; i < std::max(n, 1); ++i) out.push_back(std::make_unique<net::io_context>(1));
        return out;
    }

    static std::vector<std::unique_ptr<KeepAliveWheel>> makeWheels(const std::vector<std::unique_ptr<net::io_context>>& contexts) {
        std::vector<std::unique_ptr<KeepAliveWheel>> out;
        for (const auto& context : contexts) out.push_back(std::make_unique<KeepAliveWheel>(*context));
        return out;
    }

    HttpRouter& router;
    Limits limits;
    // Declared before the io_context: connections still open when it is destroyed give their
    // place back on the way out.
    std::mutex addressMutex;
    std::unordered_map<std::string, int> perAddress;
    std::atomic<size_t> connections{0};
    std::vector<std::unique_ptr<net::io_context>> contexts;
    // One per context, declared after them: the streams they hold go before the contexts do.
    std::vector<std::unique_ptr<KeepAliveWheel>> wheels = makeWheels(contexts);
    size_t nextContext = 0;
    tcp::acceptor acceptor;
    net::thread_pool workers;
    std::vector<std::thread> threads;
    int port = 0;
    // Set when the server speaks TLS only.
    std::unique_ptr<net::ssl::context> tls;

    // A place for one connection of `address`, given back when it goes.
    class Slot {
    public:
        Slot(Impl& impl, std::string address) : impl_(impl), address_(std::move(address)) { ++impl_.connections; }
        ~Slot() {
            --impl_.connections;
            std::lock_guard lock(impl_.addressMutex);
            if (--impl_.perAddress[address_] <= 0) impl_.perAddress.erase(address_);
        }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        Impl& impl_;
        std::string address_;
    };

    bool admit(const std::string& address) {
        std::lock_guard lock(addressMutex);
        int& count = perAddress[address];
        // A proxy of ours carries everybody's connections; it keeps the cap per address itself.
        if (limits.maxConnectionsPerAddress > 0 && count >= limits.maxConnectionsPerAddress &&
            !isTrusted(limits.trustedProxies, address)) {
            if (count == 0) perAddress.erase(address);
            return false;
        }
        ++count;
        return true;
    }

    awaitable<void> acceptLoop() {
        net::steady_timer pause(co_await net::this_coro::executor);
        for (;;) {
            auto& context = *contexts[nextContext++ % contexts.size()];
            auto [ec, socket] = co_await acceptor.async_accept(context.get_executor(), kAwait);
            if (!acceptor.is_open()) co_return;
            if (ec) {
                // Out of descriptors, most likely: let connections finish before trying again.
                pause.expires_after(std::chrono::milliseconds(50));
                co_await pause.async_wait(kAwait);
                continue;
            }
            beast::error_code addressError;
            const auto endpoint = socket.remote_endpoint(addressError);
            if (addressError) continue;
            std::string address = *HttpServer::normalAddress(endpoint.address().to_string());
            if (!admit(address)) {
                // Over the cap for its address: closed before a byte is read.
                beast::error_code ignored;
                socket.close(ignored);
                continue;
            }
            auto executor = socket.get_executor();
            net::co_spawn(executor, session(std::move(socket), std::move(address)), net::detached);
        }
    }

    // Runs `work` on the worker pool and resumes on the connection's own thread.
    template <class Work>
    awaitable<void> onWorkers(Work& work) {
        auto executor = co_await net::this_coro::executor;
        co_await net::async_initiate<decltype(net::use_awaitable), void()>(
            [this, &work, executor](auto handler) mutable {
                net::post(workers, [&work, executor, handler = std::move(handler)]() mutable {
                    work();
                    net::post(executor, std::move(handler));
                });
            },
            net::use_awaitable);
    }

    template <class Stream, class Parser>
    awaitable<beast::error_code> readBody(Stream& stream, beast::flat_buffer& buffer, Parser& parser) {
        // A deadline per read, not per body: a large upload may take long, a stalled one may not.
        while (!parser.is_done()) {
            tcpOf(stream).expires_after(std::chrono::seconds(limits.bodyIdleSeconds));
            auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, kAwait);
            if (ec) co_return ec;
        }
        tcpOf(stream).expires_never();
        co_return beast::error_code();
    }

    template <class Stream>
    awaitable<bool> refuse(Stream& stream, int status, const HttpRouter::Match* match = nullptr,
                           const HttpRequest* request = nullptr) {
        HttpResponse res;
        if (match && request)
            router.refuse(status, *match, *request, res);
        else
            router.refuse(status, res);
        co_return co_await write(stream, "GET", res, false);
    }

    template <class Stream>
    awaitable<bool> write(Stream& stream, const std::string& method, HttpResponse& r, bool keepAlive) {
        const bool headOnly = method == "HEAD";
        tcpOf(stream).expires_after(kWriteTimeout);
        if (r.fileFd >= 0) {
            const bool ok = co_await writeFile(stream, headOnly, r, keepAlive);
            ::close(r.fileFd);
            r.fileFd = -1;
            tcpOf(stream).expires_never();
            co_return ok;
        }
        const std::string head = serializedHead(r, keepAlive);
        const std::array<net::const_buffer, 2> answer{net::buffer(head), net::buffer(r.body)};
        auto [ec, n] = headOnly ? co_await net::async_write(stream, net::buffer(head), kAwait)
                                : co_await net::async_write(stream, answer, kAwait);
        tcpOf(stream).expires_never();
        co_return !ec;
    }

    // A small answer goes out as its head and its body in one gather write: the service's answers
    // are mostly small, and walking a serializer's sequence of per-field buffers cost more than
    // the send itself.
    static std::string serializedHead(const HttpResponse& r, bool keepAlive) {
        std::string head = serializedFields(r, keepAlive);
        head += "Content-Length: ";
        head += std::to_string(r.body.size());
        head += "\r\n\r\n";
        return head;
    }

    // The status line and the handler's fields; the framing is left to the caller.
    static std::string serializedFields(const HttpResponse& r, bool keepAlive) {
        std::string head;
        head.reserve(256);
        head += "HTTP/1.1 ";
        head += std::to_string(r.status);
        head += ' ';
        head += http::obsolete_reason(static_cast<http::status>(r.status));
        head += "\r\n";
        for (const auto& [name, value] : r.headers) {
            // The framing is the transport's to write, whatever a handler set.
            if (iequals(name, "content-length") || iequals(name, "connection") || iequals(name, "transfer-encoding"))
                continue;
            appendFieldText(head, name);
            head += ": ";
            appendFieldText(head, value);
            head += "\r\n";
        }
        if (!keepAlive) head += "Connection: close\r\n";
        return head;
    }

    // A line break inside a name or value would end the field and start one of the sender's
    // choosing: such bytes become spaces.
    static void appendFieldText(std::string& out, std::string_view text) {
        for (const char c : text) out += (c == '\r' || c == '\n' || c == '\0') ? ' ' : c;
    }

    template <class Stream>
    awaitable<bool> writeFile(Stream& stream, bool headOnly, const HttpResponse& r, bool keepAlive) {
        http::response<http::buffer_body> res{static_cast<http::status>(r.status), 11};
        for (const auto& [name, value] : r.headers) res.set(name, value);
        res.keep_alive(keepAlive);
        res.content_length(r.fileLength);
        res.body().data = nullptr;
        res.body().more = !headOnly && r.fileLength > 0;
        http::response_serializer<http::buffer_body> serializer{res};
        {
            auto [ec, n] = co_await http::async_write_header(stream, serializer, kAwait);
            if (ec) co_return false;
        }
        if (headOnly || r.fileLength == 0) co_return true;
        std::vector<char> chunk(64 * 1024);
        int64_t offset = r.fileOffset, left = r.fileLength;
        while (left > 0) {
            const ssize_t n = ::pread(r.fileFd, chunk.data(), static_cast<size_t>(std::min<int64_t>(left, int64_t(chunk.size()))),
                                      static_cast<off_t>(offset));
            if (n <= 0) co_return false;
            offset += n;
            left -= n;
            res.body().data = chunk.data();
            res.body().size = static_cast<size_t>(n);
            res.body().more = left > 0;
            tcpOf(stream).expires_after(kWriteTimeout);
            auto [ec, written] = co_await http::async_write(stream, serializer, kAwait);
            if (ec == http::error::need_buffer) ec = {};
            if (ec) co_return false;
        }
        co_return true;
    }

    // Hands the connection to a held stream: the answer's head and first events are its first
    // write, and the request's coroutines end here, so a quiet stream keeps none of their state.
    template <class Stream>
    void holdStream(Stream& stream, HttpResponse& r, std::unique_ptr<Slot> slot) {
        ConnectionPlace place(slot.release(), [](void* p) { delete static_cast<Slot*>(p); });
        std::string greeting = serializedFields(r, true);
        greeting += "Transfer-Encoding: chunked\r\n\r\n";
        if (!r.stream->first.empty()) appendChunk(greeting, r.stream->first);
        auto& wheel = *wheels[indexOf(tcpOf(stream).socket().get_executor())];
        std::shared_ptr<HeldStream> held;
        if constexpr (std::is_same_v<Stream, TlsStream>)
            held = std::make_shared<HeldStreamOn<TlsStream>>(std::move(stream), std::move(place), wheel,
                                                             r.stream->keepAliveSeconds, r.stream->keepAlive);
        else
            held =
                std::make_shared<HeldStreamOn<tcp::socket>>(stream.release_socket(), std::move(place), wheel,
                                                            r.stream->keepAliveSeconds, r.stream->keepAlive);
        wheel.add(held);
        std::function<void()> ended = r.stream->opened ? r.stream->opened(held) : std::function<void()>();
        held->begin(std::move(greeting), std::move(r.stream->opened), std::move(ended));
    }

    size_t indexOf(const net::any_io_executor& executor) const {
        for (size_t i = 0; i < contexts.size(); ++i)
            if (executor == contexts[i]->get_executor()) return i;
        return 0;
    }

    awaitable<void> session(tcp::socket socket, std::string address) {
        auto slot = std::make_unique<Slot>(*this, address);
        if (!tls) {
            beast::tcp_stream stream(std::move(socket));
            co_await serve(stream, address, slot);
            co_return;
        }
        TlsStream stream(std::move(socket), *tls);
        // The handshake counts against the head's deadline: a client that opens a connection and
        // says nothing holds it no longer over TLS than in the clear.
        tcpOf(stream).expires_after(std::chrono::seconds(limits.headDeadlineSeconds));
        auto [ec] = co_await stream.async_handshake(net::ssl::stream_base::server, kAwait);
        if (ec) {
            beast::error_code ignored;
            tcpOf(stream).socket().close(ignored);
            co_return;
        }
        co_await serve(stream, address, slot);
    }

    // Plain and TLS connections share every step from here: the request handling never knows
    // which one carries it.
    template <class Stream>
    awaitable<void> serve(Stream& stream, const std::string& address, std::unique_ptr<Slot>& slot) {
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::empty_body> head;
            head.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
            // The route decides what a body may be; the head alone must not be refused for it.
            head.body_limit(std::numeric_limits<std::uint64_t>::max());
            // One deadline for the whole head, from the first wait: a client trickling a header
            // line every few seconds holds nothing for long.
            tcpOf(stream).expires_after(std::chrono::seconds(limits.headDeadlineSeconds));
            {
                auto [ec, n] = co_await http::async_read_header(stream, buffer, head, kAwait);
                if (ec) {
                    if (ec == http::error::header_limit)
                        co_await refuse(stream, 431);
                    else if (ec != beast::error::timeout && ec != http::error::end_of_stream && ec != net::error::eof &&
                             ec != net::error::connection_reset && ec != net::error::operation_aborted)
                        co_await refuse(stream, 400);
                    break;
                }
            }
            tcpOf(stream).expires_never();
            HttpRequest req = requestOf(head.get(), address, limits.trustedProxies);
            bool keepAlive = head.get().keep_alive();

            // A compressed body could inflate far past any bound on what arrives.
            const auto encoding = head.get()[http::field::content_encoding];
            if (!encoding.empty() && !iequals(encoding, "identity")) {
                co_await refuse(stream, 415);
                break;
            }
            const HttpRouter::Match match = router.match(req);
            const HttpRouter::Body kind = match.route ? match.route->body : HttpRouter::Body::None;
            const uint64_t limit = match.route ? match.route->maxBody : 0;
            const auto length = head.content_length();
            const bool hasBody = head.chunked() || (length && *length > 0);
            if (hasBody && (kind == HttpRouter::Body::None || (length && *length > limit))) {
                // Refused before a byte of the body is read; the connection cannot be reused.
                co_await refuse(stream, match.route || match.fallback ? 413 : (match.refusal ? match.refusal : 404), &match,
                                &req);
                break;
            }
            if (hasBody && iequals(head.get()[http::field::expect], "100-continue")) {
                http::response<http::empty_body> goOn{http::status::continue_, 11};
                tcpOf(stream).expires_after(kWriteTimeout);
                auto [ec, n] = co_await http::async_write(stream, goOn, kAwait);
                if (ec) break;
            }

            if (kind == HttpRouter::Body::InMemory) {
                http::request_parser<http::string_body> parser{std::move(head)};
                parser.body_limit(limit);
                if (const auto ec = co_await readBody(stream, buffer, parser)) {
                    if (ec == http::error::body_limit) co_await refuse(stream, 413, &match, &req);
                    break;
                }
                req.body = std::move(parser.get().body());
            } else if (kind == HttpRouter::Body::Upload) {
                const auto boundary = MultipartForm::boundaryOf(req.header("content-type"));
                if (!boundary) {
                    co_await refuse(stream, 400, &match, &req);
                    break;
                }
                http::request_parser<UploadBody> parser{std::move(head)};
                parser.body_limit(limit);
                auto form = std::make_shared<MultipartStream>(*boundary, router.spoolDir(), router.maxFileBytes());
                parser.get().body().form = form;
                const auto ec = co_await readBody(stream, buffer, parser);
                if (ec || !form->finish()) {
                    const int status = form->failureStatus() ? form->failureStatus()
                                       : ec == http::error::body_limit ? 413
                                       : ec == beast::error::timeout ? 0
                                                                     : 400;
                    if (status) co_await refuse(stream, status, &match, &req);
                    break;
                }
                req.upload = form->take();
            } else if (hasBody) {
                break;
            }

            HttpResponse res;
            auto work = [&] {
                try {
                    router.handle(match, req, res);
                } catch (...) {
                    router.refuse(500, res);
                }
            };
            if (match.route && match.route->run == HttpRouter::Run::Inline)
                work();
            else
                co_await onWorkers(work);
            if (res.stream) {
                // The held stream owns the connection (and its place) from here.
                holdStream(stream, res, std::move(slot));
                co_return;
            }
            if (!co_await write(stream, req.method, res, keepAlive) || !keepAlive) break;
        }
        co_await linger(stream, buffer);
    }

    // Closes the way that lets a client still sending a body we refused read our answer: stop
    // sending, then read and drop what still arrives for a short while, a bounded amount.
    template <class Stream>
    awaitable<void> linger(Stream& stream, beast::flat_buffer& buffer) {
        beast::error_code ignored;
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            // A TLS peer is told the session ends (close_notify) and given a moment to answer;
            // the bytes of a refused body it may still send are not worth decrypting.
            tcpOf(stream).expires_after(std::chrono::seconds(2));
            co_await stream.async_shutdown(kAwait);
            tcpOf(stream).socket().close(ignored);
            co_return;
        }
        tcpOf(stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
        tcpOf(stream).expires_after(std::chrono::seconds(2));
        size_t drained = 0;
        while (drained < kMaxLingerBytes) {
            buffer.clear();
            auto [ec, n] = co_await stream.async_read_some(buffer.prepare(64 * 1024), kAwait);
            if (ec) break;
            drained += n;
        }
        tcpOf(stream).socket().close(ignored);
    }
};

HttpServer::HttpServer(HttpRouter& router, Limits limits) : impl_(std::make_unique<Impl>(router, limits)) {}

std::optional<std::string> HttpServer::normalAddress(const std::string& text) {
    beast::error_code ec;
    const auto address = net::ip::make_address(text, ec);
    if (ec) return std::nullopt;
    // An IPv4 peer of a dual-stack socket is the same client as over IPv4.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::listen(const std::string& host, int port, std::string* error) {
    beast::error_code ec;
    const auto address = net::ip::make_address(host, ec);
    if (ec) {
        *error = "not an address: " + host;
        return false;
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    auto& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
        return false;
    }
    impl_->port = acceptor.local_endpoint().port();
    return true;
}

bool HttpServer::useTls(const std::string& certFile, const std::string& keyFile, std::string* error) {
    auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    // TLS 1.2 and 1.3 only: the older versions have no cipher left worth offering.
    context->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 | net::ssl::context::no_sslv3 |
                         net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
    if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1) {
        *error = "cannot require TLS 1.2";
        return false;
    }
    beast::error_code ec;
    context->use_certificate_chain_file(certFile, ec);
    if (ec) {
        *error = "cannot use the certificate " + certFile + ": " + ec.message();
        return false;
    }
    context->use_private_key_file(keyFile, net::ssl::context::pem, ec);
    if (ec) {
        *error = "cannot use the private key " + keyFile + ": " + ec.message();
        return false;
    }
    if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
        *error = "the private key " + keyFile + " does not belong to the certificate " + certFile;
        return false;
    }
    impl_->tls = std::move(context);
    return true;
}

bool HttpServer::usesTls() const { return impl_ && impl_->tls; }

int HttpServer::port() const { return impl_ ? impl_->port : port_; }

void HttpServer::start() {
    net::co_spawn(*impl_->contexts[0], impl_->acceptLoop(), net::detached);
    for (auto& wheel : impl_->wheels) wheel->start();
    for (auto& context : impl_->contexts) {
        net::io_context* c = context.get();
        impl_->threads.emplace_back([c] {
            // Kept running while it has nothing to do: connections come to it from the acceptor.
            auto guard = net::make_work_guard(*c);
            c->run();
        });
    }
}

void HttpServer::stop() {
    if (!impl_) return;
    for (auto& context : impl_->contexts) context->stop();
    for (auto& t : impl_->threads) t.join();
    impl_->threads.clear();
    impl_->workers.join();
    for (auto& wheel : impl_->wheels) {
        longestKeepAliveTickMicros_ = std::max(longestKeepAliveTickMicros_, wheel->longestTickMicros());
        longestKeepAliveTickCpuMicros_ = std::max(longestKeepAliveTickCpuMicros_, wheel->longestTickCpuMicros());
        wheel->abandonAll();
    }
    // Destroying the contexts closes the listening socket and every connection still open.
    port_ = impl_->port;
    impl_.reset();
}

size_t HttpServer::connectionCount() const { return impl_ ? impl_->connections.load() : 0; }

double HttpServer::longestKeepAliveTickMs() const {
    int64_t micros = longestKeepAliveTickMicros_;
    if (impl_)
        for (const auto& wheel : impl_->wheels) micros = std::max(micros, wheel->longestTickMicros());
    return micros / 1000.0;
}

double HttpServer::longestKeepAliveTickCpuMs() const {
    int64_t micros = longestKeepAliveTickCpuMicros_;
    if (impl_)
        for (const auto& wheel : impl_->wheels) micros = std::max(micros, wheel->longestTickCpuMicros());
    return micros / 1000.0;
}
