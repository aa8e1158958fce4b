#pragma once

#include "ServiceContext.h"

#include "HttpRouter.h"

#include <map>
#include <string>

// The endpoints the phone talks to: the signed service API ("/intf.php", enciphered replies), the
// upload host ("/msg/upload", enciphered reply) and the feedback host ("/care/upload", plain JSON).
class PhoneApi {
public:
    explicit PhoneApi(ServiceContext& context) : ctx_(context) {}

    void install(HttpRouter& router);

    // The service API on an already-decoded query: answers the plain reply JSON and the HTTP
    // status. Parameters with the same name given twice are refused.
    std::string handleIntf(const std::multimap<std::string, std::string>& query, const std::string& remote,
                           int* status);

    // The signing digest of a parameter set (every name but "_sign"), as the phone computes it.
    static std::string signatureOf(const std::map<std::string, std::string>& params);

    static constexpr int kMaxMessagesPerPull = 200;
    static constexpr size_t kMaxIdsPerDelete = 500;
    // What a form around an uploaded file may add to it (the other fields, the part headers).
    static constexpr size_t kFormSlack = 1024 * 1024;
    static constexpr size_t kMaxFeedbackBody = 256 * 1024;

private:
    using Params = std::map<std::string, std::string>;
    std::string regDevice(const Params& p, const std::string& remote, int* status);
    std::string getNewMsg(const Params& p, const ServiceStore::Device& device);
    std::string delMultiMsg(const Params& p, const ServiceStore::Device& device);
    std::string updateTokey(const Params& p, const ServiceStore::Device& device);
    std::string updatePermit(const Params& p, const ServiceStore::Device& device);
    std::string updatePushtoken(const Params& p, const ServiceStore::Device& device);
    std::string updatePubkey(const Params& p, const ServiceStore::Device& device);
    std::string getDevice(const ServiceStore::Device& device);
    std::string sendMsg(const Params& p, const ServiceStore::Device& device);

    void handleUpload(const HttpRequest& req, HttpResponse& res);
    void handleFeedback(const HttpRequest& req, HttpResponse& res);

    ServiceContext& ctx_;
};
