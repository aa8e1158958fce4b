/*
 * Parses one JSON document from a private, NUL-terminated copy of the input into the compact node
 * tree of JsonDocumentStorage. Parser::run reads one token at a time and drives a small state
 * machine. Scalars and keys are pushed onto a value stack, and when a container closes, its
 * children move off that stack into an arena block, so every container ends up as one contiguous
 * run of nodes. Strings and long number literals point into the copied text, where escapes are
 * decoded in place. Objects merge repeated keys and get a hash index once they are large.
 */
#include "lib/json/JsonReader.h"

#include "lib/json/JsonDocumentStorage.h"

#include <cstring>
#include <limits>

namespace {

using Type = JsonValue::Type;

// Where the reader is in the document; each state accepts a few kinds of token. The names are
// the ones the error texts use.
enum class State : uint8_t {
    Start,             // before the outer-most array or object
    ObjectStart,       // just after "{"
    ObjectGotKey,      // after a key, waiting for ":"
    ObjectNeedValue,   // after ":"
    ObjectGotValue,    // after a member's value
    ObjectNeedKey,     // after "," inside an object
    ArrayStart,        // just after "["
    ArrayGotValue,     // after an element
    ArrayNeedValue,    // after "," inside an array
};

// Phrases placed after "not expected" in the parser's error texts; the final return covers values
// outside the enum.
const char* stateName(State s) {
    switch (s) {
    case State::Start: return "before outer-most array or object";
    case State::ObjectStart: return "at beginning of object";
    case State::ObjectGotKey: return "after object key";
    case State::ObjectNeedValue: return "as object value";
    case State::ObjectGotValue: return "after object value";
    case State::ObjectNeedKey: return "in place of object key";
    case State::ArrayStart: return "at array start";
    case State::ArrayGotValue: return "after array value";
    case State::ArrayNeedValue: return "as array value";
    }
    return "in error";
}

enum class Token : uint8_t {
    ArrayStart, ArrayEnd, ObjectStart, ObjectEnd, KeyValueSeparator, ValueSeparator,
    Number, String, Boolean, Null,
};

const char* tokenName(Token t) {
    switch (t) {
    case Token::ArrayStart: return "start of array";
    case Token::ArrayEnd: return "end of array";
    case Token::ObjectStart: return "start of object";
    case Token::ObjectEnd: return "end of object";
    case Token::KeyValueSeparator: return "key-value separator";
    case Token::ValueSeparator: return "value separator";
    case Token::Number: return "number";
    case Token::String: return "string";
    case Token::Boolean: return "boolean";
    case Token::Null: return "null";
    }
    return "";
}

// Start is not among these states, so a bare scalar at the top level is refused: the input "abc"
// gives "Token 'string' not expected before outer-most array or object".
bool acceptsValue(State s) {
    return s == State::ObjectNeedValue || s == State::ArrayStart || s == State::ArrayNeedValue;
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The OR of the four digit values is negative exactly when one of them is -1, so one test catches
// any non-hex character; "00e9" gives 0xE9.
int hexQuad(const char* p) {
    int a = hexValue(p[0]), b = hexValue(p[1]), c = hexValue(p[2]), d = hexValue(p[3]);
    if ((a | b | c | d) < 0) return -1;
    return (a << 12) | (b << 8) | (c << 4) | d;
}

// Callers pass either a unit that is not a surrogate or a value rebuilt from a surrogate pair, so
// cp never exceeds U+10FFFF and at most four bytes are written. The returned pointer is just past
// them.
char* encodeUtf8(char* w, uint32_t cp) {
    if (cp < 0x80) {
        *w++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *w++ = static_cast<char>(0xC0 | (cp >> 6));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (cp >> 12));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (cp >> 18));
        *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return w;
}

// Bytes below '0' wrap to large unsigned values, so a single comparison checks both ends of the
// range.
inline bool isDigit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10; }

// Objects at least this large get a hash index; smaller ones are searched linearly, which is
// faster for the handful of members a reply record has.
constexpr uint32_t kIndexThreshold = 16;

// Holds the parsing state for one buffer and writes its results into the document. values_ holds
// the finished nodes of every open container, and frames_ records where each open container's
// children begin.
class Parser {
public:
    Parser(JsonDocumentStorage& doc, char* begin, char* end, unsigned long maxDepth)
        : doc_(doc), p_(begin), end_(end), maxDepth_(maxDepth) {
        // Initial capacities only, so that small replies do not regrow the stacks.
        values_.reserve(256);
        frames_.reserve(32);
    }

    bool run();
    const QString& error() const { return error_; }

private:
    // The tokeniser's outcomes besides a token: the buffer ended inside a token, or the bytes
    // are not JSON.
    bool endOfInput() {
        error_ = QStringLiteral("Unexpected end of input");
        return false;
    }
    // Both helpers return false so that callers can write `return fail(...)`; the message stays in
    // error_ for the reader to collect.
    bool fail(const char* text) {
        error_ = QString::fromLatin1(text);
        return false;
    }
    bool refuse(Token t) {
        error_ = QStringLiteral("Token '%1' not expected %2")
                     .arg(QLatin1String(tokenName(t)), QLatin1String(stateName(state_)));
        return false;
    }

    bool scanString(JsonNode& out);
    bool scanNumber(JsonNode& out);
    bool scanLiteral(const char* word, size_t size);
    bool openContainer(Token t);
    bool closeContainer(Token t);
    bool pushValue(const JsonNode& node, Token t);
    JsonNode* allocate(size_t count);
    uint32_t mergeMembers(JsonNode* out, const JsonNode* in, uint32_t members, uint32_t** table, uint32_t* mask);

    // start is the index in values_ of the container's first child; object selects which closing
    // token fits and which state follows the close.
    struct Frame {
        uint32_t start;
        bool object;
    };

    JsonDocumentStorage& doc_;
    char* p_;
    char* const end_;
    const unsigned long maxDepth_;
    State state_ = State::Start;
    std::vector<JsonNode> values_;
    std::vector<Frame> frames_;
    // The unused tail of the current arena block, from which small containers are carved.
    JsonNode* blockCursor_ = nullptr;
    size_t blockLeft_ = 0;
    // Grows by doubling from 512 nodes until it reaches 65536.
    size_t nextBlockSize_ = 512;
    QString error_;
};

// Each block is its own heap array owned by doc_.blocks, so nodes keep their addresses when that
// vector grows, and children pointers stay valid. When a container does not fit the rest of the
// current block, a fresh block replaces it, and the old remainder is left unused. For example, 3
// nodes open a 512-node block; a later 600-node request then gets a new 1024-node block.
JsonNode* Parser::allocate(size_t count) {
    if (count > blockLeft_) {
        size_t size = nextBlockSize_;
        if (nextBlockSize_ < (size_t(1) << 16)) nextBlockSize_ *= 2;
        if (count > size) {
            // A container larger than a block gets a block of its own; the current block keeps
            // serving the smaller ones.
            doc_.blocks.emplace_back(new JsonNode[count]);
            return doc_.blocks.back().get();
        }
        doc_.blocks.emplace_back(new JsonNode[size]);
        blockCursor_ = doc_.blocks.back().get();
        blockLeft_ = size;
    }
    JsonNode* out = blockCursor_;
    blockCursor_ += count;
    blockLeft_ -= count;
    return out;
}

// Each pass reads one token; every successful branch continues the loop. The loop ends only on an
// error or when the outer-most container closes, so empty or unfinished input ends as "Unexpected
// end of input". Only space, tab, CR and LF count as whitespace.
bool Parser::run() {
    for (;;) {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
        if (p_ == end_) return endOfInput();
        const unsigned char c = static_cast<unsigned char>(*p_);
        JsonNode node{};
        switch (c) {
        case '"':
            ++p_;
            if (!scanString(node)) return false;
            // A string that comes where a key is due is a key. It bypasses pushValue because key
            // positions do not accept values.
            if (state_ == State::ObjectStart || state_ == State::ObjectNeedKey) {
                values_.push_back(node);
                state_ = State::ObjectGotKey;
                continue;
            }
            if (!pushValue(node, Token::String)) return false;
            continue;
        case '{':
        case '[':
            ++p_;
            if (!openContainer(c == '{' ? Token::ObjectStart : Token::ArrayStart)) return false;
            continue;
        case '}':
        case ']':
            ++p_;
            if (!closeContainer(c == '}' ? Token::ObjectEnd : Token::ArrayEnd)) return false;
            // An empty frame stack right after a close means the root has just closed, and it is
            // the only node left on values_.
            if (frames_.empty()) {
                // The outer-most value closed: one document per buffer, the rest is not read.
                doc_.root = values_.back();
                return true;
            }
            continue;
        case ',':
            ++p_;
            if (state_ == State::ArrayGotValue) state_ = State::ArrayNeedValue;
            else if (state_ == State::ObjectGotValue) state_ = State::ObjectNeedKey;
            else return refuse(Token::ValueSeparator);
            continue;
        case ':':
            ++p_;
            if (state_ != State::ObjectGotKey) return refuse(Token::KeyValueSeparator);
            state_ = State::ObjectNeedValue;
            continue;
        // Literals are chosen by their first letter; scanLiteral checks the remaining letters.
        case 't':
            if (!scanLiteral("true", 4)) return false;
            node.type = uint8_t(Type::Bool);
            node.boolean = true;
            if (!pushValue(node, Token::Boolean)) return false;
            continue;
        case 'f':
            if (!scanLiteral("false", 5)) return false;
            node.type = uint8_t(Type::Bool);
            node.boolean = false;
            if (!pushValue(node, Token::Boolean)) return false;
            continue;
        case 'n':
            if (!scanLiteral("null", 4)) return false;
            node.type = uint8_t(Type::Null);
            if (!pushValue(node, Token::Null)) return false;
            continue;
        case '+':
            return fail("Leading + is illegal in number");
        default:
            if (c == '-' || isDigit(c)) {
                if (!scanNumber(node)) return false;
                if (!pushValue(node, Token::Number)) return false;
                continue;
            }
            // The offending byte is shown as the Latin-1 character with the same value.
            error_ = QStringLiteral("Illegal start of token [") + QChar(char16_t(c)) + QLatin1Char(']');
            return false;
        }
    }
}

// Moves from a "needs value" state to the matching "got value" state, for example ArrayNeedValue
// to ArrayGotValue.
bool Parser::pushValue(const JsonNode& node, Token t) {
    if (!acceptsValue(state_)) return refuse(t);
    values_.push_back(node);
    state_ = state_ == State::ObjectNeedValue ? State::ObjectGotValue : State::ArrayGotValue;
    return true;
}

bool Parser::openContainer(Token t) {
    // Containers may open at Start (this is the root) and wherever a value may stand.
    // frames_.size() + 1 is the depth the new container would have: with maxDepth 2, [[1]] is read
    // but [[[1]] is refused at its third bracket.
    if (state_ != State::Start && !acceptsValue(state_)) return refuse(t);
    if (frames_.size() + 1 > maxDepth_) {
        error_ = QStringLiteral("Input depth exceeds max depth of %1").arg(maxDepth_);
        return false;
    }
    frames_.push_back(Frame{uint32_t(values_.size()), t == Token::ObjectStart});
    state_ = t == Token::ObjectStart ? State::ObjectStart : State::ArrayStart;
    return true;
}

bool Parser::closeContainer(Token t) {
    const bool object = t == Token::ObjectEnd;
    // Closing is allowed only right after the opener or after a value, and only in a container of
    // the matching kind. So [1,] gives "Token 'end of array' not expected as array value", [1} is
    // refused, and an object never closes on a key without a value. It also follows that a frame
    // exists whenever a close is accepted.
    if (object ? !(state_ == State::ObjectStart || state_ == State::ObjectGotValue)
               : !(state_ == State::ArrayStart || state_ == State::ArrayGotValue))
        return refuse(t);
    const Frame frame = frames_.back();
    frames_.pop_back();
    // The children are the top of values_ from frame.start. For an object they alternate key and
    // value, so the count is even: {"a":1,"b":2} gives 4 nodes and 2 members.
    const size_t count = values_.size() - frame.start;
    const JsonNode* items = values_.data() + frame.start;

    JsonNode node;
    node.flags = 0;
    node.reserved = 0;
    if (object) {
        const uint32_t members = uint32_t(count / 2);
        node.type = uint8_t(Type::Object);
        if (members == 0) {
            node.length = 0;
            node.children = nullptr;
        } else {
            uint32_t* table = nullptr;
            uint32_t mask = 0;
            // One extra node after the members holds the index header of a large object.
            JsonNode* out = allocate(count + (members >= kIndexThreshold ? 1 : 0));
            node.length = mergeMembers(out, items, members, &table, &mask);
            node.children = out;
            if (table) {
                node.flags = JsonNode::kIndexed;
                JsonNode& header = out[2 * size_t(node.length)];
                header.type = uint8_t(Type::None);
                header.flags = 0;
                header.length = mask;
                // The header stores the slot mask in its length and points at the slot table.
                header.table = table;
            }
        }
    } else {
        node.type = uint8_t(Type::Array);
        node.length = uint32_t(count);
        if (count == 0) {
            node.children = nullptr;
        } else {
            JsonNode* out = allocate(count);
            // The children are copied from the stack into the arena, so later growth of values_
            // cannot move them.
            std::memcpy(static_cast<void*>(out), items, count * sizeof(JsonNode));
            node.children = out;
        }
    }
    // The children are popped and the finished container takes their place, so values_ holds only
    // the children of still-open containers.
    values_.resize(frame.start);
    values_.push_back(node);
    // The parent resumes in its "after value" state. With no parent left, run stops at the check
    // that follows.
    if (!frames_.empty())
        state_ = frames_.back().object ? State::ObjectGotValue : State::ArrayGotValue;
    return true;
}

inline bool sameKey(const JsonNode& a, const JsonNode& b) {
    return a.length == b.length && std::memcmp(a.text, b.text, a.length) == 0;
}

// Copies the key/value pairs of an object into `out`, merging repeated keys: a repeated key keeps
// the place of its first appearance and takes the later value. Answers the number of members kept.
uint32_t Parser::mergeMembers(JsonNode* out, const JsonNode* in, uint32_t members, uint32_t** tableOut,
                              uint32_t* maskOut) {
    // Small objects use a linear search over the keys kept so far: {"a":1,"b":2,"a":3} keeps two
    // members, a:3 then b:2.
    if (members < kIndexThreshold) {
        uint32_t kept = 0;
        for (uint32_t m = 0; m < members; ++m) {
            const JsonNode& key = in[2 * m];
            uint32_t k = 0;
            while (k < kept && !sameKey(out[2 * k], key)) ++k;
            if (k == kept) {
                out[2 * kept] = key;
                ++kept;
            }
            out[2 * k + 1] = in[2 * m + 1];
        }
        return kept;
    }
    // The capacity is a power of two, at least 32 and at least twice the member count, so at most
    // half the slots fill and every probe reaches an empty slot. For example, 40 members get 128
    // slots with mask 127.
    uint32_t capacity = 32;
    while (capacity < members * 2) capacity *= 2;
    const uint32_t mask = capacity - 1;
    // The () zero-fills the table; a slot holds a member index plus one, so 0 can mean empty.
    doc_.tables.emplace_back(new uint32_t[capacity]());
    uint32_t* table = doc_.tables.back().get();
    uint32_t kept = 0;
    for (uint32_t m = 0; m < members; ++m) {
        const JsonNode& key = in[2 * m];
        // The low bits of the key hash pick the first slot. Collisions step to the next slot,
        // wrapping through the mask.
        uint32_t slot = uint32_t(JsonDocumentStorage::hashKey(key.text, key.length)) & mask;
        uint32_t k;
        for (;;) {
            if (table[slot] == 0) {
                k = kept++;
                table[slot] = k + 1;
                out[2 * k] = key;
                break;
            }
            // A repeated key reuses the index of its first appearance, and the value written below
            // replaces the earlier one.
            if (sameKey(out[2 * (table[slot] - 1)], key)) {
                k = table[slot] - 1;
                break;
            }
            slot = (slot + 1) & mask;
        }
        out[2 * k + 1] = in[2 * m + 1];
    }
    *tableOut = table;
    *maskOut = mask;
    return kept;
}

// Only the bytes present are compared. "nil" gives "Expected 'null' after initial 'n'", while
// "nul" at the end of the buffer gives end of input. The byte after the word is left for the next
// token to judge.
bool Parser::scanLiteral(const char* word, size_t size) {
    const size_t available = size_t(end_ - p_);
    const size_t n = available < size ? available : size;
    if (std::memcmp(p_, word, n) != 0) {
        error_ = QStringLiteral("Expected '%1' after initial '%2'")
                     .arg(QLatin1String(word), QLatin1String(word, 1));
        return false;
    }
    if (n < size) return endOfInput();
    p_ += size;
    return true;
}

// Reads a string token; p_ is just after the opening quote. Escapes are resolved in place: the
// decoded text is never longer than its source, so it is written over the bytes already read.
bool Parser::scanString(JsonNode& out) {
    // Decoded text starts where the source text starts, and the write cursor w never passes the
    // read cursor p.
    char* const start = p_;
    char* w = p_;
    const char* p = p_;
    const char* const end = end_;
    for (;;) {
        // Plain ASCII runs, eight bytes at a time: stop at a quote, a backslash, a control byte or
        // a byte of a multi-byte sequence.
        while (end - p >= 8) {
            uint64_t x;
            std::memcpy(&x, p, 8);
            // Per byte lane: quote and slash are zero where the byte is '"' or '\\', and (v -
            // ones) & ~v sets a lane's high bit for a zero lane. x - 0x20 borrows into the high
            // bit for bytes under 0x20, and x itself carries the high bit for bytes of 0x80 and
            // up. Any high bit set hands the word to the byte-by-byte path.
            const uint64_t ones = 0x0101010101010101ull;
            const uint64_t highs = 0x8080808080808080ull;
            const uint64_t quote = x ^ (ones * '"');
            const uint64_t slash = x ^ (ones * '\\');
            const uint64_t special = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (x - ones * 0x20) | x;
            if (special & highs) break;
            std::memcpy(w, &x, 8);
            w += 8;
            p += 8;
        }
        // A string still open at the end of the buffer is reported as end of input.
        if (p == end) return endOfInput();
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            out.type = uint8_t(Type::String);
            out.flags = 0;
            out.reserved = 0;
            out.length = uint32_t(w - start);
            // The text is bounded by its length, not by a terminator: the decoded bytes can end
            // before the closing quote, with old source bytes left in between.
            out.text = start;
            p_ = const_cast<char*>(p) + 1;
            return true;
        }
        if (c == '\\') {
            // A backslash that is the last byte of the buffer is reported as end of input.
            if (end - p < 2) return endOfInput();
            const char e = p[1];
            char plain;
            switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                if (end - p < 6) return endOfInput();
                int unit = hexQuad(p + 2);
                if (unit < 0) return fail("Invalid hex quad");
                p += 6;
                uint32_t cp = uint32_t(unit);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (end - p < 2) return endOfInput();
                    if (p[0] != '\\' || p[1] != 'u') return fail("Missing low character in surrogate pair");
                    if (end - p < 6) return endOfInput();
                    const int low = hexQuad(p + 2);
                    if (low < 0) return fail("Invalid hex quad");
                    if (low < 0xDC00 || low > 0xDFFF) return fail("Invalid low character in surrogate pair");
                    p += 6;
                    cp = 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    return fail("Invalid high character in surrogate pair");
                }
                w = encodeUtf8(w, cp);
                continue;
            }
            default:
                return fail("Illegal escape character");
            }
            *w++ = plain;
            p += 2;
            continue;
        }
        // Raw bytes below 0x20, tab and newline included, must be escaped: a raw newline gives
        // "Unescaped control character [0x0A]".
        if (c < 0x20) {
            error_ = QString::asprintf("Unescaped control character [0x%.2X]", unsigned(c));
            return false;
        }
        // Single ASCII bytes land here when the 8-byte loop has stopped at a special byte or fewer
        // than 8 bytes remain.
        if (c < 0x80) {
            *w++ = char(c);
            ++p;
            continue;
        }
        // A multi-byte sequence: only shortest forms of scalar values (no surrogates, nothing past
        // U+10FFFF) are text.
        size_t more;
        unsigned char lo = 0x80, hi = 0xBF;
        // C0, C1 and F5..FF are never accepted as lead bytes. The narrowed second-byte range after
        // E0, ED, F0 and F4 rules out overlong forms, surrogates (ED A0..BF) and values above
        // U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) lo = 0xA0;
            else if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) lo = 0x90;
            else if (c == 0xF4) hi = 0x8F;
        } else {
            return fail("Broken Unicode encoding");
        }
        // Continuation bytes that are present are checked first. A bad byte is reported as broken
        // encoding even near the end, and only a valid but cut-off sequence is reported as end of
        // input.
        const size_t available = size_t(end - p - 1);
        const size_t check = available < more ? available : more;
        for (size_t k = 1; k <= check; ++k) {
            const unsigned char b = static_cast<unsigned char>(p[k]);
            if (b < lo || b > hi) return fail("Broken Unicode encoding");
            lo = 0x80;
            hi = 0xBF;
        }
        if (check < more) return endOfInput();
        // A valid sequence is copied unchanged, lead byte included.
        for (size_t k = 0; k <= more; ++k) *w++ = p[k];
        p += more + 1;
    }
}

// Reads a number token. Integers of fewer than 19 digits are kept exactly as 64-bit integers; a
// fraction or exponent gives a decimal (mantissa and power of ten); 19 or more digits keep the
// literal's text, since the digits no longer fit the mantissa.
bool Parser::scanNumber(JsonNode& out) {
    // Worked example: "-12.5e3" gives mantissa 125, 3 digits, 1 fraction digit and exponent 3. The
    // result is a negative Decimal of 125 × 10^2.
    const char* const start = p_;
    const char* p = p_;
    const char* const end = end_;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
        // Reaching the buffer end inside a number is end of input, because a number must be
        // followed by another byte; in a complete document the closing bracket always follows.
        if (p == end) return endOfInput();
        if (!isDigit(*p)) return fail("No digits after initial minus");
    }
    uint64_t mantissa = 0;
    int digits = 0;
    // A lone 0 is the whole integer part, so "01" and "-01" are refused.
    if (*p == '0') {
        ++p;
        digits = 1;
        if (p == end) return endOfInput();
        if (isDigit(*p)) return fail("Leading zero is illegal in number");
    } else {
        while (p != end && isDigit(*p)) {
            // The mantissa stops growing after 19 digits; such numbers are kept as literal text
            // below, so its value is not used.
            if (digits < 19) mantissa = mantissa * 10 + uint64_t(*p - '0');
            ++digits;
            ++p;
        }
        if (p == end) return endOfInput();
    }
    bool decimal = false;
    // Fraction digits also count toward digits and shift the power of ten down by one each.
    int64_t fractionDigits = 0;
    if (*p == '.') {
        decimal = true;
        ++p;
        if (p == end) return endOfInput();
        if (!isDigit(*p)) return fail("No digits after decimal point");
        while (p != end && isDigit(*p)) {
            if (digits < 19) mantissa = mantissa * 10 + uint64_t(*p - '0');
            ++digits;
            ++fractionDigits;
            ++p;
        }
        if (p == end) return endOfInput();
    }
    int64_t exponent = 0;
    if (*p == 'e' || *p == 'E') {
        decimal = true;
        ++p;
        if (p == end) return endOfInput();
        bool negativeExponent = false;
        if (*p == '+' || *p == '-') {
            negativeExponent = *p == '-';
            ++p;
            if (p == end) return endOfInput();
        }
        if (!isDigit(*p)) return fail("No digits in exponent");
        while (p != end && isDigit(*p)) {
            // Saturate: an exponent this large means zero or overflow whatever its exact value.
            if (exponent < 10000000000) exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (p == end) return endOfInput();
        if (negativeExponent) exponent = -exponent;
    }
    p_ = const_cast<char*>(p);

    out.flags = 0;
    out.reserved = 0;
    // The count includes fraction digits: "0.1234567890123456789" has 20 digits and keeps its
    // text. The length covers the whole token, sign and exponent included.
    if (digits >= 19) {
        out.type = uint8_t(Type::Decimal);
        out.flags = JsonNode::kLiteral | (negative ? JsonNode::kNegative : 0);
        out.length = uint32_t(p - start);
        out.text = start;
    } else if (decimal) {
        // For "1.5", mantissa 15 and 1 fraction digit give exponent -1. The saturated exponent is
        // then clamped into the 32-bit field.
        int64_t e = exponent - fractionDigits;
        if (e > std::numeric_limits<int32_t>::max()) e = std::numeric_limits<int32_t>::max();
        if (e < std::numeric_limits<int32_t>::min()) e = std::numeric_limits<int32_t>::min();
        out.type = uint8_t(Type::Decimal);
        out.flags = negative ? JsonNode::kNegative : 0;
        out.exponent = int32_t(e);
        out.u = mantissa;
    } else if (negative) {
        out.type = uint8_t(Type::Signed);
        out.length = 0;
        // With fewer than 19 digits the mantissa is at most 10^18 - 1, so the negation fits in
        // int64. "-0" becomes a Signed 0.
        out.i = -int64_t(mantissa);
    } else {
        // "42" becomes an Unsigned 42, with the unused length cleared.
        out.type = uint8_t(Type::Unsigned);
        out.length = 0;
        out.u = mantissa;
    }
    return true;
}

}  // namespace

JsonValue JsonReader::objectWithString(const QString& text, OptionalError* error) {
    JsonValue value = objectWithString(text);
    // When the read fails and an error slot was given, it receives the domain
    // "JsonReaderErrorDomain", code 0 and the message left in error_.
    if (!value && error) *error = Error{QStringLiteral("JsonReaderErrorDomain"), 0, error_};
    return value;
}

JsonValue JsonReader::objectWithString(const QString& text) {
    // A null string becomes a null view and gives "Input was 'nil'". An empty but non-null string
    // becomes a zero-length view with a valid pointer, reaches the parser, and fails as
    // "Unexpected end of input".
    if (text.isNull()) return objectWithData(std::string_view());
    const QByteArray utf8 = text.toUtf8();
    return objectWithData(std::string_view(utf8.constData(), size_t(utf8.size())));
}

JsonValue JsonReader::objectWithData(const QByteArray& data) {
    // The same null-versus-empty split as for strings.
    if (data.isNull()) return objectWithData(std::string_view());
    return objectWithData(std::string_view(data.constData(), size_t(data.size())));
}

JsonValue JsonReader::objectWithData(std::string_view utf8) {
    // Cleared first so that a successful read leaves no message from an earlier call.
    error_.clear();
    if (utf8.data() == nullptr) {
        error_ = QStringLiteral("Input was 'nil'");
        return {};
    }
    // Node lengths are 32-bit; no reply comes anywhere near this.
    if (utf8.size() > std::numeric_limits<uint32_t>::max()) {
        error_ = QStringLiteral("Input exceeds the largest readable size");
        return {};
    }
    auto doc = std::make_shared<JsonDocumentStorage>();
    // The parser decodes strings in place, so it works on this private copy and the caller's bytes
    // are never touched. The extra NUL lies outside the parsed range, which ends before it.
    doc->text.reset(new char[utf8.size() + 1]);
    std::memcpy(doc->text.get(), utf8.data(), utf8.size());
    doc->text[utf8.size()] = '\0';
    // maxDepth_ limits how many containers may be open at once; see openContainer.
    Parser parser(*doc, doc->text.get(), doc->text.get() + utf8.size(), maxDepth_);
    if (!parser.run()) {
        error_ = parser.error();
        return {};
    }
    const JsonNode* root = &doc->root;
    // The root pointer stays valid because the JsonValue shares ownership of the storage that
    // holds it; converting the pointer to const moves the same object.
    return JsonValue(std::shared_ptr<const JsonDocumentStorage>(std::move(doc)), root);
}
