/*
 * Keeps an ordered list of routes and maps each request to one of them, to a GET fallback, or to a
 * 404/405 refusal. match() runs first and stores its choice in a Match. handle() then runs the
 * chosen handler or the fallback, and refuse() builds the JSON error answer. Both paths end in
 * finish(). Routes are tried in the order they were registered, and the first whose path and
 * method both fit wins.
 */
#include "HttpRouter.h"

namespace {
HttpRouter::Route makeRoute(const char* method, const std::string& pattern) {
    HttpRouter::Route route;
    route.method = method;
    // A pattern with none of these characters, such as "/api/items" or "/v1.0/status", is compared
    // as a plain string, while "/api/items/(\\d+)" becomes a regular expression.
    route.exact = pattern.find_first_of("()[]{}*+?\\|^$") == std::string::npos;
    if (route.exact)
        route.path = pattern;
    else
        route.pattern = std::regex(pattern);
    return route;
}
}  // namespace

void HttpRouter::get(const std::string& pattern, HttpHandler handler, Run run) {
    Route route = makeRoute("GET", pattern);
    route.handler = std::move(handler);
    route.run = run;
    routes_.push_back(std::move(route));
}

void HttpRouter::post(const std::string& pattern, Body body, size_t maxBody, HttpHandler handler, Refusal refusal) {
    add("POST", pattern, body, maxBody, std::move(handler), std::move(refusal));
}

void HttpRouter::put(const std::string& pattern, Body body, size_t maxBody, HttpHandler handler, Refusal refusal) {
    add("PUT", pattern, body, maxBody, std::move(handler), std::move(refusal));
}

void HttpRouter::add(const char* method, const std::string& pattern, Body body, size_t maxBody, HttpHandler handler,
                     Refusal refusal) {
    Route route = makeRoute(method, pattern);
    route.body = body;
    route.maxBody = maxBody;
    route.handler = std::move(handler);
    route.refusal = std::move(refusal);
    routes_.push_back(std::move(route));
}

void HttpRouter::refuse(int status, const Match& match, const HttpRequest&, HttpResponse& response) const {
    // Only these three statuses go to the route's own refusal. The response is reset first, so
    // nothing set earlier survives.
    if ((status == 400 || status == 413 || status == 500) && match.route && match.route->refusal) {
        response = HttpResponse();
        match.route->refusal(status, response);
        finish(response);
        return;
    }
    refuse(status, response);
}

HttpRouter::Match HttpRouter::match(HttpRequest& request) const {
    Match result;
    // HEAD is looked up as GET, so every GET route and the fallback answer it too.
    const std::string& method = request.method == "HEAD" ? std::string("GET") : request.method;
    bool pathKnown = false;
    for (const Route& route : routes_) {
        std::smatch m;
        // regex_match must match the whole path, not just a part of it.
        if (route.exact ? route.path != request.path : !std::regex_match(request.path, m, route.pattern)) continue;
        // This is set once any route's path fits, whatever its method. A POST to a path registered
        // only for GET ends as 405, not 404.
        pathKnown = true;
        if (route.method != method) continue;
        request.matches.clear();
        if (route.exact)
            request.matches.push_back(request.path);
        else
            for (const auto& group : m) request.matches.push_back(group.str());
        result.route = &route;
        return result;
    }
    // The fallback serves only paths no route knows. A known path with the wrong method never
    // reaches it.
    if (!pathKnown && method == "GET" && fallback_) {
        result.fallback = true;
        return result;
    }
    result.refusal = pathKnown ? 405 : 404;
    return result;
}

void HttpRouter::handle(const Match& match, const HttpRequest& request, HttpResponse& response) const {
    if (match.route)
        match.route->handler(request, response);
    else if (match.fallback)
        fallback_(request, response);
    else
        return refuse(match.refusal ? match.refusal : 404, response);
    finish(response);
}

void HttpRouter::refuse(int status, HttpResponse& response) const {
    const char* text = "请求无法处理";
    switch (status) {
    case 404: text = "请求的内容不存在"; break;
    case 408: text = "请求太慢"; break;
    case 413: text = "请求太大"; break;
    case 415: text = "不支持的请求格式"; break;
    case 431: text = "请求头太大"; break;
    case 500: text = "服务器错误，请稍后再试!"; break;
    case 503: text = "服务器繁忙，请稍后再试"; break;
    default: break;
    }
    response = HttpResponse();
    response.status = status;
    response.setContent("{\"errno\":" + std::to_string(status) + ",\"errmsg\":\"" + text + "\"}",
                        "application/json; charset=utf-8");
    finish(response);
}

void HttpRouter::finish(HttpResponse& response) const {
    // Headers the handler set itself are kept, and defaults fill only the names still missing.
    for (const auto& [name, value] : defaults_)
        if (!response.hasHeader(name)) response.setHeader(name, value);
}
