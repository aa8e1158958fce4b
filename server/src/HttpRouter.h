#pragma once

#include "HttpExchange.h"

#include <cstddef>
#include <functional>
#include <regex>
#include <string>
#include <vector>

// The service's routes: method, path pattern, what the body may be and how large, and the handler.
// The transport asks for the route as soon as a request head is in, so a body is bounded (or
// refused) before a byte of it is read.
class HttpRouter {
public:
    enum class Body {
        None,      // no body expected; anything but an empty one is refused
        InMemory,  // read whole into HttpRequest::body, up to the route's limit
        Upload,    // multipart/form-data streamed to disk into HttpRequest::upload
    };
    // Where a handler runs: on the worker pool (it may block on the store or a picture), or right
    // on the connection's own thread when it only reads memory.
    enum class Run { OnWorkers, Inline };

    // The route's own words for a body the transport refused (413 past `maxBody`, 400 for one
    // that is not what the route takes, 500 for one it could not store); the plain refusal
    // otherwise.
    using Refusal = std::function<void(int status, HttpResponse&)>;
    struct Route {
        std::string method;
        std::regex pattern;
        Body body = Body::None;
        size_t maxBody = 0;
        HttpHandler handler;
        Refusal refusal;
        Run run = Run::OnWorkers;
        bool exact = false;
        std::string path;  // exact routes
    };

    // GET routes also answer HEAD. A pattern without regular-expression characters (other than
    // '.') names one path exactly and is looked up without a regular expression.
    void get(const std::string& pattern, HttpHandler handler, Run run = Run::OnWorkers);
    void post(const std::string& pattern, Body body, size_t maxBody, HttpHandler handler, Refusal refusal = {});
    void put(const std::string& pattern, Body body, size_t maxBody, HttpHandler handler, Refusal refusal = {});
    // Answers GET and HEAD requests no route took (the web front end's pages).
    void setFallback(HttpHandler handler) { fallback_ = std::move(handler); }
    // Headers every answer gets unless its handler set them itself.
    void setDefaultHeaders(std::vector<std::pair<std::string, std::string>> headers) { defaults_ = std::move(headers); }

    struct Match {
        const Route* route = nullptr;  // nothing: the fallback (GET, HEAD) or 404/405
        bool fallback = false;
        int refusal = 0;  // 404 or 405 when neither matched
    };
    // Fills request.matches.
    Match match(HttpRequest& request) const;
    // Runs the matched handler (or the fallback) and adds the default headers.
    void handle(const Match& match, const HttpRequest& request, HttpResponse& response) const;
    // The JSON answer of a refusal by the transport (400, 404, 405, 408, 413, 415, 431, 500, 503).
    void refuse(int status, HttpResponse& response) const;
    // The same, in the matched route's words where it has its own.
    void refuse(int status, const Match& match, const HttpRequest& request, HttpResponse& response) const;

    // Where upload routes spool their files.
    void setSpoolDir(std::string dir) { spoolDir_ = std::move(dir); }
    const std::string& spoolDir() const { return spoolDir_; }
    // The largest file part an upload route takes.
    void setMaxFileBytes(int64_t bytes) { maxFileBytes_ = bytes; }
    int64_t maxFileBytes() const { return maxFileBytes_; }

private:
    void add(const char* method, const std::string& pattern, Body body, size_t maxBody, HttpHandler handler,
             Refusal refusal);
    void finish(HttpResponse& response) const;

    std::vector<Route> routes_;
    HttpHandler fallback_;
    std::vector<std::pair<std::string, std::string>> defaults_;
    std::string spoolDir_;
    int64_t maxFileBytes_ = 0;
};
