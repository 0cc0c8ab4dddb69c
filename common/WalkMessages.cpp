// The messages between monwickd and findsupported.
#include "common/WalkMessages.h"

#include <charconv>
#include <cstdint>

namespace orvan {

namespace {

// Turns the walk's data into NUL-terminated fields and back. The encoders append fields to one
// string; the decoders run a single record loop that looks at the kind field and hands the same
// reader to a function for that record, which takes its fields in exactly the order the encoder
// put them. The first refusal stops the loop, and the decoder then drops whatever was read so far.
// A change to a record's fields must therefore be made on both sides at once.
constexpr char kEnd[] = ".";
constexpr char kPpdRecord[] = "P";
constexpr char kQueueRecord[] = "Q";
constexpr char kErrorRecord[] = "E";
// Highest kind a decoder accepts, so it must name the last enumerator. A kind travels as a single
// digit, which leaves room for values up to 9.
constexpr int kLastKind = static_cast<int>(WalkError::Kind::kRequestFailed);

// The field must hold no NUL of its own, or the reader would see two fields and take the rest of
// the record out of step.
void PutField(std::string& out, std::string_view field) {
    out.append(field);
    out.push_back('\0');
}

// The "=" keeps a product that is present apart from none: an empty product gives "=", and a
// product that is itself "-" gives "=-".
std::string ProductField(const std::optional<std::string>& product) {
    return product ? "=" + *product : std::string("-");
}

// Writes in the map's order, by queue name, so equal maps give equal bytes. Times go out as 64-bit
// integers, the type ParseTime reads back.
void PutPpds(std::string& out, const PpdEntries& ppds) {
    for (const auto& [queue, entry] : ppds) {
        PutField(out, kPpdRecord);
        PutField(out, queue);
        PutField(out, std::to_string(static_cast<std::int64_t>(entry.modified)));
        PutField(out, std::to_string(static_cast<std::int64_t>(entry.configChanged)));
        PutField(out, ProductField(entry.product));
    }
}

// Reads fields from the front of a message; every step checks what is left.
class FieldReader {
public:
    // Keeps only a view, so the message must outlive the reader and the fields it hands out. `why`
    // may be null.
    FieldReader(std::string_view message, std::string* why) : rest_(message), why_(why) {}

    // The next field, or none (with the reason) when it is cut off or too long.
    std::optional<std::string_view> Next() {
        const std::size_t end = rest_.find('\0');
        if (end == std::string_view::npos) return Fail("the message is cut off");
        // The limit leaves out the terminator: 4096 bytes pass, 4097 do not.
        if (end > kMaxWalkFieldBytes) return Fail("a field is too long");
        const std::string_view field = rest_.substr(0, end);
        rest_.remove_prefix(end + 1);
        return field;
    }
    // Copies the name, so unlike the result of Next() it does not depend on the message's buffer.
    std::optional<std::string> Queue() {
        const auto field = Next();
        if (field && field->empty()) return Fail("a queue has no name");
        return field ? std::optional<std::string>(*field) : std::nullopt;
    }
    bool AtEnd() const { return rest_.empty(); }

    // Records the first reason a message is refused.
    std::nullopt_t Fail(const char* reason) {
        // Only an empty `why` is filled, so a caller that reuses a string must clear it to get the
        // new reason. Returning nullopt lets a function with any optional result write `return
        // Fail(...)`.
        if (why_ != nullptr && why_->empty()) *why_ = reason;
        return std::nullopt;
    }
    bool Refuse(const char* reason) {
        Fail(reason);
        return false;
    }

private:
    std::string_view rest_;
    std::string* why_;
};

// The outer optional says whether the field could be read, the inner one whether there is a
// product. "-" must therefore return an engaged outer value holding an empty inner one; a plain
// nullopt would mean failure.
std::optional<std::optional<std::string>> ParseProduct(FieldReader& reader) {
    const auto field = reader.Next();
    if (!field) return std::nullopt;
    if (*field == "-") return std::optional<std::string>();
    if (!field->empty() && field->front() == '=')
        return std::optional<std::string>(field->substr(1));
    return reader.Fail("a product field is malformed");
}

std::optional<std::time_t> ParseTime(FieldReader& reader) {
    const auto field = reader.Next();
    if (!field) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(field->data(), field->data() + field->size(), value);
    // from_chars stops at the first character that is no digit, so "12x" is caught by comparing
    // `end`; "-5" parses and is caught by the sign test. A number too large for 64 bits sets
    // `error`.
    if (field->empty() || error != std::errc() || end != field->data() + field->size() || value < 0)
        return reader.Fail("a time is not a number of seconds");
    return static_cast<std::time_t>(value);
}

bool ReadPpd(FieldReader& reader, PpdEntries& ppds) {
    const auto queue = reader.Queue();
    if (!queue) return false;
    const auto modified = ParseTime(reader);
    if (!modified) return false;
    const auto configChanged = ParseTime(reader);
    if (!configChanged) return false;
    const auto product = ParseProduct(reader);
    if (!product) return false;
    // emplace leaves an existing entry alone and reports false, which is how a repeated name is
    // found.
    if (!ppds.emplace(*queue, PpdProductCache::Entry{*modified, *configChanged, *product}).second)
        return reader.Refuse("a queue is named twice");
    return true;
}

bool ReadQueue(FieldReader& reader, std::vector<SupportedQueue>& queues) {
    const auto queue = reader.Queue();
    if (!queue) return false;
    const auto isDefault = reader.Next();
    if (!isDefault) return false;
    if (*isDefault != "0" && *isDefault != "1") return reader.Refuse("a default flag is malformed");
    const auto product = ParseProduct(reader);
    if (!product) return false;
    // A product field may say "none" in a P record but not here, and the test must precede the
    // double dereference below.
    if (!*product) return reader.Refuse("a supported queue has no product");
    const auto deviceUri = reader.Next();
    if (!deviceUri) return false;
    queues.push_back(SupportedQueue{*queue, **product, *isDefault == "1", std::string(*deviceUri)});
    return true;
}

bool ReadError(FieldReader& reader, WalkAnswer& answer) {
    const auto kind = reader.Next();
    if (!kind) return false;
    // Checked before the cast below, so that only a digit from 0 to kLastKind becomes a
    // WalkError::Kind.
    if (kind->size() != 1 || (*kind)[0] < '0' || (*kind)[0] > '0' + kLastKind)
        return reader.Refuse("an error kind is malformed");
    const auto server = reader.Next();
    if (!server) return false;
    const auto reason = reader.Next();
    if (!reason) return false;
    if (reason->empty()) return reader.Refuse("an error has no reason");
    answer.failure = WalkError{static_cast<WalkError::Kind>((*kind)[0] - '0'), std::string(*server),
                               std::string(*reason)};
    return true;
}

// Reads records up to the end record; Q records only when `answer` is given
// and only before the first P record.
bool ReadRecords(std::string_view message, std::string* why, PpdEntries& ppds, WalkAnswer* answer) {
    FieldReader reader(message, why);
    // Tested after the reader is built, because the reader carries `why`.
    if (message.size() > kMaxWalkMessageBytes) return reader.Refuse("the message is too long");
    for (std::size_t records = 0;; ++records) {
        // `records` counts the records already read, so 65536 of them may stand before the end
        // record.
        if (records > kMaxWalkRecords) return reader.Refuse("too many records");
        const auto kind = reader.Next();
        if (!kind) return false;
        bool read = false;
        if (*kind == kEnd) {
            return reader.AtEnd() || reader.Refuse("data after the end");
        } else if (*kind == kPpdRecord) {
            read = ReadPpd(reader, ppds);
        } else if (answer != nullptr && answer->failure) {
            return reader.Refuse("records after an error");
        } else if (*kind == kQueueRecord && answer != nullptr && ppds.empty()) {
            // When an answer is decoded, `ppds` is the answer's own map, so its being empty shows
            // that no P record has come yet.
            read = ReadQueue(reader, answer->queues);
        } else if (*kind == kErrorRecord && answer != nullptr && records == 0) {
            read = ReadError(reader, *answer);
        } else {
            return reader.Refuse("an unexpected record");
        }
        if (!read) return false;
    }
}

}  // namespace

std::string EncodeWalkPpds(const PpdEntries& ppds) {
    std::string out;
    PutPpds(out, ppds);
    PutField(out, kEnd);
    return out;
}

std::string EncodeWalkAnswer(const WalkAnswer& answer) {
    std::string out;
    // A failure is sent without the queues and PPDs, even if the answer holds some.
    if (answer.failure) {
        PutField(out, kErrorRecord);
        PutField(out, std::to_string(static_cast<int>(answer.failure->kind)));
        // Cut to the field limit, since the decoder refuses the whole message for one longer
        // field.
        PutField(out, answer.failure->server.substr(0, kMaxWalkFieldBytes));
        const std::string reason = answer.failure->reason.substr(0, kMaxWalkFieldBytes);
        // ReadError refuses an empty reason, so a word stands in for it.
        PutField(out, reason.empty() ? std::string("unknown") : reason);
        PutField(out, kEnd);
        return out;
    }
    for (const SupportedQueue& queue : answer.queues) {
        PutField(out, kQueueRecord);
        PutField(out, queue.name);
        PutField(out, queue.isDefault ? "1" : "0");
        PutField(out, ProductField(queue.product));
        PutField(out, queue.deviceUri.substr(0, kMaxWalkFieldBytes));
    }
    PutPpds(out, answer.ppds);
    PutField(out, kEnd);
    return out;
}

std::optional<PpdEntries> DecodeWalkPpds(std::string_view message, std::string* why) {
    PpdEntries ppds;
    // With no answer to fill, Q and E records both end as "an unexpected record".
    if (!ReadRecords(message, why, ppds, nullptr)) return std::nullopt;
    return ppds;
}

std::optional<WalkAnswer> DecodeWalkAnswer(std::string_view message, std::string* why) {
    WalkAnswer answer;
    if (!ReadRecords(message, why, answer.ppds, &answer)) return std::nullopt;
    return answer;
}

}  // namespace orvan
