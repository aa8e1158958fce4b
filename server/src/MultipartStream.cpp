#include "MultipartStream.h"

#include "MultipartForm.h"

#include <QRandomGenerator>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace {
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}
}  // namespace

MultipartStream::MultipartStream(std::string boundary, std::string spoolDir, int64_t maxFileBytes)
    : delimiter_("--" + boundary), spoolDir_(std::move(spoolDir)), maxFileBytes_(maxFileBytes) {}

MultipartStream::~MultipartStream() {
    if (fd_ >= 0) ::close(fd_);
    // A file nobody took (the body broke off, or the form was refused) leaves nothing behind.
    if (form_ && form_->file) ::unlink(form_->file->tempPath.c_str());
}

bool MultipartStream::fail(int status) {
    if (!failure_) failure_ = status;
    return false;
}

bool MultipartStream::feed(const char* data, size_t size) {
    if (failure_) return false;
    pending_.append(data, size);
    while (step()) {
    }
    return failure_ == 0;
}

// Consumes what it can of pending_; true when it made progress and may make more. Every bound is
// judged on where a line or delimiter ends, never on how much happens to have arrived, so the
// verdict is the same however the network cuts the body.
bool MultipartStream::step() {
    if (failure_) return false;
    switch (state_) {
    case State::Preamble: {
        // The first delimiter opens the body, at its very start or after a line feed.
        size_t at = pending_.rfind(delimiter_, 0) == 0 ? 0 : std::string::npos;
        if (at == std::string::npos) {
            const size_t found = pending_.find("\n" + delimiter_);
            if (found != std::string::npos) at = found + 1;
        }
        if (at == std::string::npos) {
            // A delimiter still to come would start past the bound.
            if (pending_.size() >= kMaxHeaderBytes + delimiter_.size()) return fail(400);
            return false;
        }
        if (at > kMaxHeaderBytes) return fail(400);
        pending_.erase(0, at + delimiter_.size());
        state_ = State::AfterDelimiter;
        return true;
    }
    case State::AfterDelimiter: {
        if (pending_.size() < 2) return false;
        if (pending_.compare(0, 2, "--") == 0) {
            state_ = State::Done;
            pending_.clear();
            return false;
        }
        const size_t end = pending_.find('\n');
        if (end == std::string::npos) {
            if (pending_.size() > kMaxDelimiterLine) return fail(400);
            return false;
        }
        if (end > kMaxDelimiterLine) return fail(400);
        pending_.erase(0, end + 1);
        state_ = State::Headers;
        return true;
    }
    case State::Headers: {
        // The header block ends at its first empty line, whichever line end each line has. The
        // first one, not the first of one kind: which kinds have arrived so far depends on how the
        // network cut the body, and the form must not.
        size_t blockEnd = std::string::npos, bodyStart = 0;
        if (pending_.rfind("\r\n", 0) == 0) {
            blockEnd = 0, bodyStart = 2;
        } else if (pending_.rfind("\n", 0) == 0) {
            blockEnd = 0, bodyStart = 1;
        } else {
            const size_t lf = pending_.find("\n\n"), crlf = pending_.find("\n\r\n");
            const size_t at = std::min(lf, crlf);
            if (at != std::string::npos) {
                blockEnd = at > 0 && pending_[at - 1] == '\r' ? at - 1 : at;
                bodyStart = at == lf ? at + 2 : at + 3;
            }
        }
        if (blockEnd == std::string::npos) {
            // An empty line still to come would end the block past the bound.
            if (pending_.size() > kMaxHeaderBytes + 3) return fail(400);
            return false;
        }
        if (blockEnd > kMaxHeaderBytes) return fail(400);
        if (!startPart(std::string_view(pending_).substr(0, blockEnd))) return false;
        pending_.erase(0, bodyStart);
        state_ = State::Data;
        return true;
    }
    case State::Data: {
        const std::string marker = "\n" + delimiter_;
        const size_t at = pending_.find(marker);
        if (at == std::string::npos) {
            // Everything but a tail that may be the start of the delimiter line is data.
            const size_t keep = marker.size() + 1;
            if (pending_.size() > keep) {
                const size_t n = pending_.size() - keep;
                if (!consume(pending_.data(), n)) return false;
                pending_.erase(0, n);
            }
            return false;
        }
        const size_t end = at > 0 && pending_[at - 1] == '\r' ? at - 1 : at;
        if (!consume(pending_.data(), end) || !endPart()) return false;
        pending_.erase(0, at + marker.size());
        state_ = State::AfterDelimiter;
        return true;
    }
    case State::Done:
        pending_.clear();
        return false;
    }
    return false;
}

bool MultipartStream::startPart(std::string_view block) {
    if (++parts_ > kMaxParts) return fail(400);
    std::string name, fileName, type;
    bool named = false, hasFileName = false;
    size_t pos = 0;
    while (pos <= block.size()) {
        const size_t end = std::min(block.find('\n', pos), block.size());
        const std::string_view line = trim(block.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return fail(400);
        const std::string header = lowerAscii(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (header == "content-disposition") {
            if (auto n = MultipartForm::headerParameter(value, "name")) name = *n, named = true;
            if (auto f = MultipartForm::headerParameter(value, "filename")) fileName = *f, hasFileName = true;
        } else if (header == "content-type") {
            type = std::string(value);
        }
    }
    if (!named) return fail(400);
    if (!hasFileName) {
        inFile_ = false;
        fieldName_ = name;
        fieldValue_.clear();
        return true;
    }
    // One file per form: the routes that take uploads take one file.
    if (form_->file) return fail(400);
    UploadedPart part;
    part.name = name;
    part.fileName = fileName;
    part.contentType = type;
    part.tempPath = spoolDir_ + "/upload-" + std::to_string(QRandomGenerator::system()->generate64()) + ".part";
    fd_ = ::open(part.tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) return fail(500);
    form_->file = std::move(part);
    inFile_ = true;
    sha_.reset();
    return true;
}

bool MultipartStream::consume(const char* data, size_t size) {
    if (size == 0) return true;
    if (!inFile_) {
        fieldBytes_ += size;
        if (fieldBytes_ > kMaxFieldBytes) return fail(413);
        fieldValue_.append(data, size);
        return true;
    }
    UploadedPart& part = *form_->file;
    part.size += static_cast<int64_t>(size);
    // Past the limit the rest is read and dropped, so the route can answer in its own words;
    // the route's bound on the whole body still ends a sender who does not stop.
    if (part.size > maxFileBytes_) part.tooLarge = true;
    if (part.tooLarge) return true;
    sha_.addData(QByteArrayView(data, static_cast<qsizetype>(size)));
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0) return fail(500);
        done += static_cast<size_t>(n);
    }
    return true;
}

bool MultipartStream::endPart() {
    if (!inFile_) {
        form_->fields.emplace_back(std::move(fieldName_), std::move(fieldValue_));
        return true;
    }
    form_->file->sha256 = sha_.result().toHex().toStdString();
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    inFile_ = false;
    return ok || fail(500);
}

bool MultipartStream::finish() {
    if (failure_) return false;
    if (state_ != State::Done) return fail(400);
    return true;
}

std::shared_ptr<UploadForm> MultipartStream::take() {
    auto form = std::move(form_);
    form_.reset();
    return form;
}
