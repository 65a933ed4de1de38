/*
 * Turns the text of one YAML report into a Diagnostics record, the set of keys it holds and, on
 * failure, a one-line error. loadReport checks and reads the file, parseReport brings UTF-16 to
 * UTF-8 and runs a ReportParser, and that takes events one at a time, from a prepared list or from
 * libyaml, into read overloads picked by the type of the field. These share the current event, the
 * key path, the depth and the first error. A report that breaks off early keeps what was read,
 * while other failures drop it. The keys must be sealed before they are looked up.
 */
#include "triage/report_reader.h"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "report/yaml_fields.h"
#include "report/yaml_scalar.h"
#include "triage/report_events.h"
#include "triage/text_out.h"
#include "util/sys.h"
#include "util/utf8.h"

namespace velkaro::triage {
namespace {

using yaml::forEachField;
using yaml::Omit;
using yaml::Record;

// libyaml hands over tags in their resolved form, so `!!binary` in the text arrives as this long
// name.
constexpr const char* kBinaryTag = "tag:yaml.org,2002:binary";
constexpr const char* kStrTag = "tag:yaml.org,2002:str";

// The writer ends every report with this key, so a report of its own version
// without it was cut short.
constexpr std::string_view kLastKey = "hosts_file";

#ifndef VELKARO_VERSION
#error "VELKARO_VERSION (the report version the writer writes) must be defined"
#endif
// Only a report whose version equals this one is held to ending with kLastKey; one of another
// version may lack that key without counting as cut short.
constexpr std::string_view kWriterVersion = VELKARO_VERSION;

// How every message about a report cut short begins.
constexpr std::string_view kCut = "truncated report";

std::string lineColumn(size_t line, size_t column) {
    return "line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1);
}

std::string at(const yaml_mark_t& m) { return lineColumn(m.line, m.column); }

// A value named in a message: its start, escaped to stay on one line.
std::string quoted(std::string_view v) {
    constexpr size_t kShown = 40;
    // Cut before escaping, so the 40 counts bytes of the value; the escaped text may come out
    // longer.
    std::string shown = displayText(v.substr(0, kShown));
    if (v.size() > kShown) shown += "...";
    return shown;
}

// A view into the event, valid only until next() releases it. The length comes from the event and
// not from a terminator, since a quoted YAML text may hold a zero byte.
std::string_view scalarText(const yaml_event_t& e) {
    return {reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length};
}

// A plain scalar that YAML reads as null: the value is absent.
bool isNull(const yaml_event_t& e) {
    if (e.type != YAML_SCALAR_EVENT || e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
    // An explicit tag makes it a value: `!!str ~` is the text "~", as is a quoted "~".
    if (e.data.scalar.tag != nullptr) return false;
    std::string_view v = scalarText(e);
    return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
}

const char* kindName(const yaml_event_t& e) {
    switch (e.type) {
        case YAML_SCALAR_EVENT:
            return "a text";
        case YAML_SEQUENCE_START_EVENT:
            return "a list";
        case YAML_MAPPING_START_EVENT:
            return "a mapping";
        default:
            return "something else";
    }
}

bool parseInt(std::string_view s, int64_t& out) {
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // 19 digits reach at most 9999999999999999999, which fits in 64 unsigned bits, so the sum
    // below cannot wrap before it meets the limit. Leading zeros count towards the 19.
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (v > limit) return false;
    // Negated while still unsigned, because the smallest value, -9223372036854775808, has no
    // positive counterpart in int64_t. `out` is left alone on every failure.
    out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

// RFC 3339 as the writer writes it (2026-12-14T15:35:37.1234567Z), and the
// other forms the standard allows: a lower-case t or z, a space for the T,
// an offset instead of Z. Digits past the ninth of the fraction are dropped.
bool parseTime(std::string_view s, TimePoint& out) {
    size_t i = 0;
    // Reads exactly n digits and moves on only when all of them are there, so a month written "1"
    // instead of "01" is refused.
    auto digits = [&](size_t n, int& v) {
        if (i + n > s.size()) return false;
        v = 0;
        for (size_t k = 0; k < n; ++k) {
            char c = s[i + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        i += n;
        return true;
    };
    auto eat = [&](std::string_view set) {
        if (i < s.size() && set.find(s[i]) != std::string_view::npos) {
            ++i;
            return true;
        }
        return false;
    };
    int year, month, day, hour, minute, second;
    if (!digits(4, year) || !eat("-") || !digits(2, month) || !eat("-") || !digits(2, day) ||
        !eat("Tt ") || !digits(2, hour) || !eat(":") || !digits(2, minute) || !eat(":") ||
        !digits(2, second))
        return false;
    int64_t nanos = 0;
    if (eat(".")) {
        size_t n = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (n < 9) nanos = nanos * 10 + (s[i] - '0');
            ++n;
            ++i;
        }
        if (n == 0) return false;
        // Pads the fraction to nanoseconds: ".1234567" gives 1234567 with n = 7, and two more
        // steps make it 123456700. With nine digits or more there is nothing to pad.
        for (; n < 9; ++n) nanos *= 10;
    }
    int64_t offset = 0;
    if (!eat("Zz")) {
        if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
        const int sign = s[i] == '-' ? -1 : 1;
        ++i;
        int oh, om;
        if (!digits(2, oh) || !eat(":") || !digits(2, om) || oh > 23 || om > 59) return false;
        offset = sign * (oh * 3600 + om * 60);
    }
    // Text after the zone is refused, trailing spaces included.
    if (i != s.size()) return false;
    using namespace std::chrono;
    // Two digits allow any month or day up to 99; ok() refuses those the calendar lacks, such as
    // 2026-02-30. A leap second, written as 60, is refused too.
    const year_month_day ymd{std::chrono::year(year),
                             std::chrono::month(static_cast<unsigned>(month)),
                             std::chrono::day(static_cast<unsigned>(day))};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return false;
    // The offset is subtracted to reach UTC: 1970-01-02T01:00:00+02:00 gives 86400 + 3600 - 7200 =
    // 82800, which is 23:00 on the day before.
    const int64_t seconds = sys_days(ymd).time_since_epoch().count() * 86400LL + hour * 3600 +
                            minute * 60 + second - offset;
    // Nanoseconds since 1970 in 64 bits reach from 1677 to 2262. Before 1970
    // the fraction is taken from the next second up, so that the earliest
    // times that fit are not lost to an overflow on the way.
    int64_t whole = seconds, part = nanos, ns = 0;
    // For the earliest time, `whole` is -9223372037 and `part` 145224192, and the product alone
    // would overflow. Moved up by one second they are -9223372036 and -854775808, whose sum is
    // exactly the smallest int64_t.
    if (whole < 0 && part > 0) {
        ++whole;
        part -= 1'000'000'000;
    }
    if (__builtin_mul_overflow(whole, int64_t{1'000'000'000}, &ns) ||
        __builtin_add_overflow(ns, part, &ns))
        return false;
    out = TimePoint(nanoseconds(ns));
    return true;
}

// Reads one text once. The methods return false as soon as something fails, with the reason in
// error_, and reading does not resume after that. The text and the KeysPresent passed in are held
// by reference and must outlive the parser.
class ReportParser {
  public:
    ReportParser(std::string_view text, KeysPresent& keys, const ReadLimits& limits)
        : text_(text), keys_(keys), limits_(limits) {
        // The collector's own block form is read without libyaml, to the
        // same events; a text of more events is left to libyaml, which does
        // not hold them all at once.
        if (blockReportEvents(text, block_, kMaxBlockEvents)) {
            // parser_ stays uninitialised on this path, and the destructor relies on the flag to
            // leave it alone.
            fromBlock_ = true;
            return;
        }
        // libyaml reads straight from the caller's bytes and keeps no copy of them.
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    ~ReportParser() {
        dropEvent();
        if (!fromBlock_) yaml_parser_delete(&parser_);
    }
    // A copy would hold the same libyaml buffers, and both destructors would free them.
    ReportParser(const ReportParser&) = delete;
    ReportParser& operator=(const ReportParser&) = delete;

    /// The one document of the text, read into `d`; false with `error()` set.
    bool document(Diagnostics& d) {
        // An empty text has no document start: its second event is already the end of the stream,
        // which the next check catches.
        if (!next() || !next()) return false;  // stream start, then the document's start
        if (ev_.type == YAML_STREAM_END_EVENT)
            return fail("not a report: the file holds no YAML document");
        if (!next()) return false;
        if (ev_.type != YAML_MAPPING_START_EVENT)
            return fail(std::string("not a report: the document is ") + kindName(ev_) +
                        ", not a mapping");
        // One bit for each top-level key that was met, in the order of the field table; bitOf
        // finds the bit of a name.
        uint64_t seen = 0;
        if (!read(d, &seen)) return false;
        if (!next()) return false;  // document end
        if (!next()) return false;
        if (ev_.type != YAML_STREAM_END_EVENT)
            return fail(at(ev_.start_mark) + ": a second document; a report is one");

        // A report that lacks only its final line feed (an editor or a copy
        // dropped it) reads as whole; one cut before its last key does not.
        if (reportLike() && d.Version == kWriterVersion && !(seen & bitOf(d, kLastKey))) {
            // This check comes before the one for missing keys, so that a report cut before
            // `system` is called cut short, and keeps its record, instead of being called no
            // report.
            std::string where = "it ends at `" + std::string(lastTopKey_) + "`";
            if (text_.empty() || text_.back() != '\n')
                where = "it ends inside line " + std::to_string(lastLine() + 1) + " (in `" +
                        std::string(lastTopKey_) + "`)";
            // cut() knows these failures by the start of the message, so the wording here, in
            // failHere and in failParse must keep beginning with kCut; otherwise parseReport would
            // drop the record.
            return fail("truncated report: " + where + ", before `" + std::string(kLastKey) + "`");
        }
        std::string missing;
        // Asked of reports of every version. A key that is there with a null value counts as
        // present.
        for (const char* key : {"version", "summary", "system"}) {
            if (seen & bitOf(d, key)) continue;
            if (!missing.empty()) missing += ", ";
            missing += key;
        }
        if (!missing.empty()) return fail("not a report: no " + missing);
        return true;
    }

    const std::string& error() const { return error_; }

    /// The failure was the text ending early in a report (not a broken one).
    bool cut() const { return reportLike() && error_.starts_with(kCut); }

  private:
    // `key` does not own its text: it points at a name from the field table or at a string in the
    // unknownSeen set of the mapping being read, never into an event, which would be gone after
    // the next one.
    struct PathPart {
        std::string_view key;  // empty for a list entry
        size_t index = 0;
        uint64_t hash = 0;  // of the path up to here, as KeysPresent holds it
    };

    // Enters a key, or a list (index 0 until setIndex).
    void pushPart(std::string_view key) {
        path_.push_back({key, 0, 0});
        rehash();
    }
    void setIndex(size_t i) {
        path_.back().index = i;
        rehash();
    }
    // Extends the parent's hash by this part alone, which gives the same value as hashing the
    // whole path text from the seed. `network.adapters_dns[2].name` is hashed as "network", ".",
    // "adapters_dns", "[2]", "." and "name". Changing an index must therefore rehash before
    // anything is pushed below it.
    void rehash() {
        PathPart& part = path_.back();
        const bool first = path_.size() == 1;
        uint64_t h = first ? KeysPresent::kHashSeed : path_[path_.size() - 2].hash;
        if (!part.key.empty()) {
            if (!first) h = KeysPresent::hashOf(".", h);
            part.hash = KeysPresent::hashOf(part.key, h);
        } else {
            // The index is written from its last digit backwards. A 64-bit one has at most 20
            // digits, so with both brackets it needs 22 of the 24 places.
            char index[24];
            char* end = index + sizeof index;
            char* p = end;
            *--p = ']';
            size_t i = part.index;
            do *--p = char('0' + i % 10);
            while ((i /= 10) != 0);
            *--p = '[';
            part.hash = KeysPresent::hashOf({p, size_t(end - p)}, h);
        }
    }

    // The bit of `key` in the seen mask of a record of type R.
    template <Record R>
    static uint64_t bitOf(R& r, std::string_view key) {
        // Counts the fields in the same order as read() does when it shifts its own bit, so the
        // third field is 4 in both. A name the record lacks gives 0, which tests as not seen. A
        // record may have at most 64 fields, the width of the mask.
        uint64_t bit = 0, i = 0;
        forEachField(r, [&](const char* k, auto&, Omit) {
            if (k == key) bit = uint64_t{1} << i;
            ++i;
        });
        return bit;
    }

    // Every report begins with these two keys; a text that does and then
    // breaks off is a report cut short.
    bool reportLike() const { return sawVersion_ && sawTimestamp_; }

    size_t lastLine() const {
        size_t lines = 0;
        for (char c : text_) lines += c == '\n';
        return lines;
    }

    void dropEvent() {
        // Only events filled by libyaml set haveEvent_. Those of the block form borrow their text,
        // and yaml_event_delete would try to free it.
        if (haveEvent_) yaml_event_delete(&ev_);
        haveEvent_ = false;
    }

    bool fail(std::string reason) {
        // The first reason wins, as it is the closest to the cause. Returning false lets callers
        // fail and return in one statement.
        if (error_.empty()) error_ = std::move(reason);
        return false;
    }

    // The key path of the node being read, for messages: `network.adapters_dns[2].name`.
    std::string path() const {
        std::string p;
        for (const PathPart& part : path_) {
            if (!part.key.empty()) {
                if (!p.empty()) p += '.';
                p += displayText(part.key);
            } else {
                p += '[' + std::to_string(part.index) + ']';
            }
        }
        return p;
    }

    // For a node of the wrong kind or value: names its position and key path. It must be called
    // while ev_ is still that node and path_ still leads to it.
    bool failHere(const std::string& what) {
        std::string where = at(ev_.start_mark);
        std::string p = path();
        // A value cut short by the end of the file reads as a wrong one.
        if (sawVersion_ && ev_.end_mark.index >= text_.size())
            return fail("truncated report: it ends inside `" + p + "` (" + where + ")");
        return fail(where + ": " + (p.empty() ? "" : "`" + p + "` ") + what);
    }

    // The next of the block form's events, in libyaml's form.
    bool nextBlockEvent() {
        if (blockNext_ >= block_.events.size()) return fail("not YAML: no more events");
        const ReportEvent& e = block_.events[blockNext_++];
        // Anchors and tags stay null: nothing else writes ev_ in this form.
        ev_.type = e.type;
        ev_.start_mark = e.start;
        ev_.end_mark = e.end;
        if (e.type == YAML_SCALAR_EVENT) {
            // The cast only fits libyaml's non-const field; the text is borrowed, neither written
            // nor freed. haveEvent_ stays false here for that reason.
            ev_.data.scalar.value = reinterpret_cast<yaml_char_t*>(const_cast<char*>(e.value));
            ev_.data.scalar.length = e.length;
            ev_.data.scalar.style = e.style;
            ev_.data.scalar.plain_implicit = e.style == YAML_PLAIN_SCALAR_STYLE;
            ev_.data.scalar.quoted_implicit = e.style != YAML_PLAIN_SCALAR_STYLE;
        }
        return true;
    }

    bool next() {
        // Frees the previous event, so views from scalarText end here. Whatever is needed later, a
        // key or a mark, has to be copied before the call.
        dropEvent();
        if (fromBlock_) return nextBlockEvent();
        if (yaml_parser_parse(&parser_, &ev_) == 0) return failParse();
        haveEvent_ = true;
        const char* anchor = nullptr;
        // libyaml's events leave aliases unresolved, so an alias here would be a value without
        // content. Anchors are refused along with them, also inside keys that are read past.
        switch (ev_.type) {
            case YAML_ALIAS_EVENT:
                return fail(at(ev_.start_mark) + ": alias *" +
                            displayText(reinterpret_cast<const char*>(ev_.data.alias.anchor)) +
                            "; a report holds no aliases or anchors");
            case YAML_SCALAR_EVENT:
                anchor = reinterpret_cast<const char*>(ev_.data.scalar.anchor);
                break;
            case YAML_SEQUENCE_START_EVENT:
                anchor = reinterpret_cast<const char*>(ev_.data.sequence_start.anchor);
                break;
            case YAML_MAPPING_START_EVENT:
                anchor = reinterpret_cast<const char*>(ev_.data.mapping_start.anchor);
                break;
            default:
                break;
        }
        if (anchor)
            return fail(at(ev_.start_mark) + ": anchor &" + displayText(anchor) +
                        "; a report holds no aliases or anchors");
        return true;
    }

    bool failParse() {
        if (parser_.error == YAML_MEMORY_ERROR) return fail("out of memory");
        std::string problem = parser_.problem ? parser_.problem : "unknown error";
        size_t offset = 0;
        std::string where;
        if (parser_.error == YAML_READER_ERROR) {
            // The reader gives a byte offset, not a mark.
            offset = parser_.problem_offset;
            size_t line = 0, lineStart = 0;
            for (size_t i = 0; i < offset && i < text_.size(); ++i)
                if (text_[i] == '\n') ++line, lineStart = i + 1;
            where = lineColumn(line, offset - lineStart);
        } else {
            offset = parser_.problem_mark.index;
            where = at(parser_.problem_mark);
            if (parser_.context) problem = std::string(parser_.context) + ": " + problem;
        }
        // Only a failure at the end of the text, after version and timestamp were read, counts as
        // a cut; an earlier one is broken YAML.
        if (reportLike() && offset >= text_.size())
            return fail("truncated report: " + problem + " at " + where);
        return fail("not YAML: " + problem + " at " + where);
    }

    // Each read consumes one node: it starts on the node's first event and
    // ends on its last (the scalar itself, or the end of the list or mapping).

    bool read(std::string& v) {
        // Any scalar will do, quoted or plain, and is kept as written: a plain 1.10 stays "1.10"
        // and does not become a number.
        if (ev_.type != YAML_SCALAR_EVENT)
            return failHere(std::string("is ") + kindName(ev_) + ", expected a text");
        const char* tag = reinterpret_cast<const char*>(ev_.data.scalar.tag);
        if (tag && std::strcmp(tag, kBinaryTag) == 0) {
            std::optional<std::string> bytes = yaml::base64Decode(scalarText(ev_));
            if (!bytes) return failHere("is tagged !!binary but is not base64");
            v = std::move(*bytes);
            // The limit applies to the decoded bytes, not to the longer base64 text.
            if (v.size() > limits_.maxText) v.resize(limits_.maxText);
            return true;
        }
        // A lone "!" is YAML's mark for a scalar not to be resolved by its look, so it means a
        // text just as !!str does.
        if (tag && std::strcmp(tag, kStrTag) != 0 && std::strcmp(tag, "!") != 0)
            return failHere("has the tag " + displayText(tag) + ", expected a text");
        if (isNull(ev_)) {
            v.clear();
            return true;
        }
        const std::string_view text = scalarText(ev_);
        v.assign(text.substr(0, std::min(text.size(), limits_.maxText)));
        return true;
    }

    // Booleans, integers and times are written plain; a quoted one is a text.
    std::optional<std::string_view> plainScalar(const char* expected) {
        // failHere has set the error by the time nullopt is returned, so callers only pass the
        // failure on.
        if (ev_.type != YAML_SCALAR_EVENT || ev_.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) {
            failHere(std::string("is ") +
                     (ev_.type == YAML_SCALAR_EVENT ? "a quoted text" : kindName(ev_)) +
                     ", expected " + expected);
            return std::nullopt;
        }
        return scalarText(ev_);
    }

    // A null reads as false. Only the spellings of true and false below are taken; YAML 1.1's
    // `yes` and `on` are errors.
    bool read(bool& v) {
        v = false;
        if (isNull(ev_)) return true;
        auto s = plainScalar("true or false");
        if (!s) return false;
        v = *s == "true" || *s == "True" || *s == "TRUE";
        if (v || *s == "false" || *s == "False" || *s == "FALSE") return true;
        return failHere("is \"" + quoted(*s) + "\", expected true or false");
    }

    bool read(int64_t& v) {
        v = 0;
        if (isNull(ev_)) return true;
        auto s = plainScalar("an integer");
        if (!s) return false;
        // parseInt writes only on success, so after a refused value the field holds the 0 set
        // above, also in a record that is kept because the report was cut.
        if (!parseInt(*s, v))
            return failHere("is \"" + quoted(*s) + "\", expected a 64-bit integer");
        return true;
    }

    // A null gives the zero TimePoint, which is the same value as 1970-01-01T00:00:00Z.
    bool read(TimePoint& v) {
        v = TimePoint{};
        if (isNull(ev_)) return true;
        auto s = plainScalar("a time");
        if (!s) return false;
        if (!parseTime(*s, v))
            return failHere("is \"" + quoted(*s) +
                            "\", expected an RFC 3339 time between 1677 and 2262");
        return true;
    }

    // Counts one level of nesting. Each caller takes it back at the node's end event; on failure
    // it stays raised, which does no harm as reading stops there.
    bool enter() {
        if (++depth_ > kMaxReportDepth)
            return failHere("is nested deeper than " + std::to_string(kMaxReportDepth) +
                            " levels; no report is");
        return true;
    }

    bool read(LineList& lines) {
        std::vector<std::string> list;
        if (!read(list)) return false;
        // Assigned only once the whole list was read. When the report breaks off inside it,
        // `lines` stays as it was, while the other lists keep the entries read so far.
        lines = LineList(list);
        return true;
    }

    // Reads a list of any type that has a read overload, with the index of the current entry as
    // the last part of the path. A null is an empty list.
    template <class T>
    bool read(std::vector<T>& list) {
        list.clear();
        if (isNull(ev_)) return true;
        if (ev_.type != YAML_SEQUENCE_START_EVENT)
            return failHere(std::string("is ") + kindName(ev_) + ", expected a list");
        if (!enter()) return false;
        pushPart({});
        for (size_t i = 0;; ++i) {
            if (!next()) return false;
            if (ev_.type == YAML_SEQUENCE_END_EVENT) break;
            setIndex(i);
            // entries_ runs over all lists of the report together, so a long list early on leaves
            // less room for later ones. Past the limit an entry is still read, into a value that
            // is thrown away: this keeps the events in step and still reports errors inside it.
            if (entries_ >= limits_.maxEntries) {
                T dropped{};
                if (!read(dropped)) return false;
                continue;
            }
            ++entries_;
            // Built in place, so that a report cut inside an entry keeps the fields read before
            // the cut.
            if (!read(list.emplace_back())) return false;
        }
        path_.pop_back();
        --depth_;
        return true;
    }

    template <Record R>
    bool read(R& r, uint64_t* seenOut = nullptr) {
        // A null leaves the record as it was and does not touch seenOut; document() has checked
        // for a mapping before it asks for the mask.
        if (isNull(ev_)) return true;
        if (ev_.type != YAML_MAPPING_START_EVENT)
            return failHere(std::string("is ") + kindName(ev_) + ", expected a mapping");
        if (!enter()) return false;
        uint64_t seen = 0;
        std::unordered_set<std::string> unknownSeen;  // its elements stay where they are
        for (;;) {
            if (!next()) return false;
            if (ev_.type == YAML_MAPPING_END_EVENT) break;
            if (ev_.type != YAML_SCALAR_EVENT)
                return failHere(std::string("has a key that is ") + kindName(ev_));
            // `key` points into the current event, which the next call of next() frees; the mark
            // is a copy and stays usable.
            const std::string_view key = scalarText(ev_);
            const yaml_mark_t keyMark = ev_.start_mark;
            bool found = false, ok = true;
            uint64_t bit = 1;
            forEachField(r, [&](const char* name, auto& value, Omit) {
                // `!found` must be tested first. After a match, next() has released the event
                // `key` points into, and the remaining fields are still visited, so comparing them
                // would read freed memory.
                if (!found && key == name) {
                    found = true;
                    if (seen & bit) {
                        ok = fail(at(keyMark) + ": repeated key `" + name + "`");
                        return;
                    }
                    seen |= bit;
                    pushPart(name);
                    // Added before the value is read, so a key whose value is null or breaks off
                    // counts as present. sectionComplete is there to tell whether a section was
                    // read to its end.
                    keys_.add(path_.back().hash);
                    ok = next() && read(value);
                    if (ok) path_.pop_back();
                    // Only the keys of the outermost mapping are handled at depth 1, so a nested
                    // `version` sets nothing. The two flags also need the value to have been read,
                    // so a text ending inside its version is not yet taken for a report.
                    if (depth_ == 1) lastTopKey_ = name;
                    if (ok && depth_ == 1 && std::strcmp(name, "version") == 0) sawVersion_ = true;
                    if (ok && depth_ == 1 && std::strcmp(name, "timestamp") == 0)
                        sawTimestamp_ = true;
                }
                bit <<= 1;
            });
            if (!ok) return false;
            if (found) continue;
            // Copied into the set before next() frees the event; the path then points at that
            // copy. Unknown keys are tolerated, but not twice in one mapping, just like known
            // ones.
            const auto [unknown, isNew] = unknownSeen.emplace(key);
            if (!isNew) return fail(at(keyMark) + ": repeated key `" + displayText(key) + "`");
            pushPart(*unknown);
            if (!next() || !skip()) return false;
            path_.pop_back();
        }
        --depth_;
        if (seenOut) *seenOut = seen;
        return true;
    }

    // A node of a key the tables do not know: read past it, under the same
    // limits.
    bool skip() {
        if (ev_.type == YAML_SCALAR_EVENT) return true;
        // Loops instead of recursing, until the depth is back where it began. For `[a, {b: c}]`
        // met at depth 1 it goes 2, 3, 2, 1 and ends on the closing event of the list, where the
        // caller expects it.
        const int base = depth_;
        if (!enter()) return false;
        while (depth_ > base) {
            if (!next()) return false;
            switch (ev_.type) {
                case YAML_SEQUENCE_START_EVENT:
                case YAML_MAPPING_START_EVENT:
                    if (!enter()) return false;
                    break;
                case YAML_SEQUENCE_END_EVENT:
                case YAML_MAPPING_END_EVENT:
                    --depth_;
                    break;
                default:
                    break;
            }
        }
        return true;
    }

    std::string_view text_;
    KeysPresent& keys_;
    ReadLimits limits_;
    size_t entries_ = 0;  // list entries kept so far
    // A report has a few thousand events; past this, the events held at
    // once (72 bytes each) would cost more than libyaml's streaming.
    static constexpr size_t kMaxBlockEvents = 100000;
    // Filled in the constructor and walked by blockNext_; unused when libyaml reads the text.
    ReportEvents block_;
    bool fromBlock_ = false;
    size_t blockNext_ = 0;
    yaml_parser_t parser_{};
    yaml_event_t ev_{};
    bool haveEvent_ = false;
    int depth_ = 0;
    bool sawVersion_ = false;
    bool sawTimestamp_ = false;
    // The name from the field table, not a view into an event, so that messages can use it after
    // the mapping has ended.
    const char* lastTopKey_ = "";
    std::vector<PathPart> path_;
    std::string error_;
};

// "open PATH: reason" from the file layer, without the path the caller names anyway.
std::string withoutPath(const std::string& error, const std::string& path) {
    // With the path a.yaml, "open a.yaml: denied" becomes "open: denied". An error of another
    // shape is returned unchanged.
    const size_t space = error.find(' ');
    if (space != std::string::npos && error.compare(space + 1, path.size(), path) == 0 &&
        error.compare(space + 1 + path.size(), 2, ": ") == 0)
        return error.substr(0, space) + ": " + error.substr(space + 3 + path.size());
    return error;
}

}  // namespace

// Converts only a text that starts with a UTF-16 byte order mark, in either byte order. Without
// one it returns nullopt, and the caller takes the text as it is.
std::optional<std::string> utf16ToUTF8(std::string_view text) {
    if (text.size() < 2) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[0]), b1 = static_cast<unsigned char>(text[1]);
    const bool little = b0 == 0xFF && b1 == 0xFE;
    if (!little && !(b0 == 0xFE && b1 == 0xFF)) return std::nullopt;
    auto unit = [&](size_t i) -> uint32_t {
        const auto lo = static_cast<unsigned char>(text[i + (little ? 0 : 1)]);
        const auto hi = static_cast<unsigned char>(text[i + (little ? 1 : 0)]);
        return uint32_t(hi) << 8 | lo;
    };
    std::string out;
    // An ASCII text needs half its bytes; the extra eighth leaves some room for longer characters
    // before the string has to grow.
    out.reserve(text.size() / 2 + text.size() / 8);
    constexpr uint32_t kReplacement = 0xFFFD;
    const size_t end = text.size() & ~size_t{1};  // an odd last byte is dropped
    for (size_t i = 2; i < end; i += 2) {
        const uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 2 < end) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a surrogate pair: D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600, all
                // in hex. The second unit is then stepped over.
                appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner has no UTF-8 form and becomes U+FFFD; reading goes on
        // with the next unit.
        appendUTF8(out, u >= 0xD800 && u < 0xE000 ? kReplacement : u);
    }
    return out;
}

KeysPresent KeysPresent::all() {
    KeysPresent k;
    k.all_ = true;
    return k;
}

// FNV-1a, byte by byte. Its whole state is the returned value, so passing that as the seed goes on
// where the last call stopped, which rehash() builds on.
uint64_t KeysPresent::hashOf(std::string_view path, uint64_t seed) {
    uint64_t h = seed;
    for (char c : path) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

bool KeysPresent::has(std::string_view path) const {
    // The binary search needs the sorted order that seal() makes. Only hashes are compared, so the
    // path must be spelled as the parser builds it, with dots and list indexes.
    return all_ || std::binary_search(paths_.begin(), paths_.end(), hashOf(path));
}

bool KeysPresent::sectionComplete(std::string_view section) const {
    // The top-level keys in report order.
    static constexpr std::array<std::string_view, 12> kTopKeys = {
        "version", "timestamp", "summary",      "system", "network",         "dns",
        "agent",   "apis",      "resolver_tls", "proxy",  "agent_artifacts", "hosts_file"};
    const auto it = std::find(kTopKeys.begin(), kTopKeys.end(), section);
    if (it == kTopKeys.end()) return false;
    // A section is complete once any later key was met, as reading it must have ended by then. In
    // a report cut inside `dns`, `network` is complete and `dns` is not, although has("dns") is
    // true. The table must follow the order in which reports are written.
    for (auto later = it + 1; later != kTopKeys.end(); ++later)
        if (has(*later)) return true;
    return false;
}

void KeysPresent::add(uint64_t pathHash) { paths_.push_back(pathHash); }

// To be called after the last add() and before the first has().
void KeysPresent::seal() { std::sort(paths_.begin(), paths_.end()); }

bool parseReportTime(std::string_view text, TimePoint& out) { return parseTime(text, out); }

LoadedReport parseReport(std::string_view text, const ReadLimits& limits) {
    // Recurses only once: UTF-8 never holds the bytes FE or FF, so the converted text cannot begin
    // with a mark again. The converted string lives until the inner call returns.
    if (std::optional<std::string> utf8 = utf16ToUTF8(text)) return parseReport(*utf8, limits);
    LoadedReport out;
    ReportParser parser(text, out.keys, limits);
    out.ok = parser.document(out.record);
    if (!out.ok) {
        out.error = parser.error();
        // A report cut short keeps what was read, and which keys it holds.
        out.cut = parser.cut();
        if (!out.cut) {
            // A broken file gives no half-filled record, so whoever finds neither ok nor cut set
            // has only the error to go by.
            out.record = Diagnostics{};
            out.keys = KeysPresent();
        }
    }
    // Also done after a failure, because the keys of a report cut short are looked up as well.
    out.keys.seal();
    return out;
}

LoadedReport loadReport(const std::string& path, const ReadLimits& limits) {
    LoadedReport out;
    // Asked before reading, so that a missing file and a folder get messages of their own and a
    // file that is too large is not read at all.
    const sys::FileStatus st = sys::statPath(path);
    if (!st.ok) {
        out.error = st.notFound ? "no such file" : withoutPath(st.error, path);
        return out;
    }
    if (st.isDirectory) {
        out.error = "a folder, not a report file";
        return out;
    }
    // The caller's limit can lower the fixed maximum but not raise it.
    const int64_t maxBytes = std::min(limits.maxBytes, kMaxReportBytes);
    // A shift by 20 gives whole MiB: a limit of 67108864 bytes reads as 64.
    const std::string larger = "larger than " + std::to_string(maxBytes >> 20) + " MiB";
    if (st.size > maxBytes) {
        out.error = larger + " (" + std::to_string(st.size) + " bytes); no report is";
        return out;
    }
    sys::ReadResult file = sys::readFile(path, maxBytes);
    if (!file.ok) {
        out.error = withoutPath(file.error, path);
        return out;
    }
    if (file.truncated) {  // it grew after the size check
        out.error = larger + "; no report is";
        return out;
    }
    return parseReport(file.data, limits);
}

}  // namespace velkaro::triage
