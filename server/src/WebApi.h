#pragma once

#include "HttpRouter.h"
#include "ResumableUpload.h"
#include "ServiceContext.h"
#include "lib/json/JsonReader.h"

#include <optional>
#include <string>
#include <vector>

// The web front end's own API (JSON over fetch; the file goes up first as a multipart form):
//   GET  /api/config                      limits the page shows before anything is sent
//   POST /api/check    {"to","password"}   → {"errno":0,"needPassword":bool} before a long upload
//   POST /api/upload   to, password, file  → {"errno":0,"file":{"hash","name","size","type"}}
//   POST /api/send     {"to","password","content","signature","file":{"hash","name"}}
//                                          → {"errno":0,"msgid","receipt","createtime"}
//   GET  /api/status?receipts=a,b          → {"errno":0,"states":{"a":"pending"|"delivered"|"unknown"}}
//   GET  /api/status/events?receipts=a,b   the same states as an event stream: one event at once,
//                                          another whenever the phone takes one of them; ends when
//                                          none is pending
//   POST /api/resumable {"to","password","name","size","type"}, then GET and PUT
//        /api/resumable/ID?offset=N with header X-Chunk-SHA256: chunked upload (ResumableUpload)
//   POST /api/photos   {"to","password"}   → {"errno":0,"photos":[...]} the photos the phone sent
// Failures answer a non-zero "errno" with a sentence for the person at the computer in "errmsg"
// and a matching HTTP status.
class WebApi {
public:
    explicit WebApi(ServiceContext& context) : ctx_(context) {}

    void install(HttpRouter& router);

    static constexpr int kErrUnknownNumber = 15;
    static constexpr int kErrWrongPassword = 106;
    static constexpr int kErrFileTooLarge = 7;
    static constexpr int kErrEmptyMessage = 2;
    static constexpr int kErrBadRequest = 1;
    static constexpr int kErrTooOften = 429;
    static constexpr int kErrUnknownFile = 5;
    static constexpr const char* kWrongNumberOrPassword = "快递号或发送密码错误";

private:
    struct Failure {
        int code;
        int status;
        std::string message;
    };
    // The device behind an express number, if the password opens it.
    std::optional<ServiceStore::Device> recipient(const std::string& number, const std::string& password,
                                                  const std::string& remote, Failure* failure);
    // The checks every JSON request of the page passes: our own origin, application/json, a
    // small body that is a JSON object.
    bool jsonRequest(const HttpRequest& req, JsonReader& reader, JsonValue* body, Failure* failure);
    bool sameOrigin(const HttpRequest& req) const;
    void fail(HttpResponse& res, const Failure& f);
    std::string tooLargeText() const;
    // The longest base64 text a sealed message may carry: the longest allowed text, sealed.
    size_t maxSealedContentChars() const;
    size_t maxSealedContentBytes() const;

    void handleUpload(const HttpRequest& req, HttpResponse& res);
    void handleSend(const HttpRequest& req, HttpResponse& res);
    void handleStatus(const HttpRequest& req, HttpResponse& res);
    void handleStatusEvents(const HttpRequest& req, HttpResponse& res);
    void handleResumableStart(const HttpRequest& req, HttpResponse& res);
    void handleResumableChunk(const HttpRequest& req, HttpResponse& res);
    // {"errno":0,"states":{...}} for a comma-separated list of receipts; `pending` tells whether
    // any of them still waits for the phone, `toids` receives the recipients.
    std::string statesJson(const std::string& receipts, bool* pending, std::vector<std::string>* toids);
    void handlePhotos(const HttpRequest& req, HttpResponse& res);

    ServiceContext& ctx_;
    ResumableUpload resumable_{ctx_};
};
