// Reading a report back into a tree with libyaml, and comparing the tree
// with the record it was written from: the kit of the writer's round-trip
// test and of its fuzz target.
#pragma once

#include <yaml.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/yaml_scalar.h"
#include "report/yaml_writer.h"
#include "yaml_random_records.h"

namespace velkaro::test {

/// One node of a document as libyaml read it: the tag, the value and
/// whether it was plain, as written.
struct Node {
    enum class Kind { Scalar, Sequence, Mapping } kind = Kind::Scalar;
    // `tag` stays empty when the document wrote none, which is how `compareTree` tells an untagged
    // scalar from a !!binary one.
    std::string tag, value;
    bool plain = false;
    std::vector<Node> items;
    // `keys[i]` belongs to `values[i]`. Duplicate keys are both kept, so a repeated key shows up
    // in the count.
    std::vector<Node> keys, values;  // of a mapping, in order
};

/// Reads the one document of a YAML stream.
class Reader {
  public:
    // libyaml keeps a pointer to the bytes and makes no copy, so `text` must stay alive and
    // unchanged until `document` has returned.
    explicit Reader(const std::string& text) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    ~Reader() { yaml_parser_delete(&parser_); }
    // `parser_` owns buffers that the destructor frees; a copy would free them a second time.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    /// The one document of the stream, or nullopt with `error` set.
    std::optional<Node> document(std::string& error) {
        // Events come in a fixed order: stream start, document start, the root node, document end,
        // stream end. An empty stream fails here, as its end comes where a document should start.
        // The events are consumed, so a `Reader` serves for one call.
        if (!expect(YAML_STREAM_START_EVENT, error) || !expect(YAML_DOCUMENT_START_EVENT, error))
            return std::nullopt;
        std::optional<Node> root = node(error);
        // Requiring the stream's end refuses a second document, which a text breaking out of its
        // scalar could produce.
        if (!root || !expect(YAML_DOCUMENT_END_EVENT, error) ||
            !expect(YAML_STREAM_END_EVENT, error))
            return std::nullopt;
        return root;
    }

  private:
    // Frees the libyaml event on every way out of a method. `ok` is set only after a successful
    // parse, so a failed one is not deleted.
    struct Event {
        yaml_event_t e{};
        bool ok = false;
        ~Event() {
            if (ok) yaml_event_delete(&e);
        }
    };

    bool next(Event& ev, std::string& error) {
        ev.ok = yaml_parser_parse(&parser_, &ev.e) == 1;
        // libyaml counts lines from 0, hence the + 1.
        if (!ev.ok)
            error = std::string("libyaml: ") + (parser_.problem ? parser_.problem : "error") +
                    " at line " + std::to_string(parser_.problem_mark.line + 1);
        return ev.ok;
    }
    bool expect(yaml_event_type_t type, std::string& error) {
        Event ev;
        if (!next(ev, error)) return false;
        // The event is consumed even when it is of the wrong type; there is no going back to it.
        if (ev.e.type != type) error = "unexpected event " + std::to_string(ev.e.type);
        return ev.e.type == type;
    }
    std::optional<Node> node(std::string& error) {
        Event ev;
        if (!next(ev, error)) return std::nullopt;
        return fromEvent(ev, error);
    }
    // Builds the node that begins with `ev`, which is already read, and reads on through the
    // matching end event of a list or mapping. Nested nodes recurse; the caller keeps ownership of
    // `ev`.
    std::optional<Node> fromEvent(Event& ev, std::string& error) {
        Node n;
        switch (ev.e.type) {
            case YAML_SCALAR_EVENT:
                if (ev.e.data.scalar.tag)
                    n.tag = reinterpret_cast<const char*>(ev.e.data.scalar.tag);
                // Uses the length rather than the terminating zero, since a value written with \0
                // holds a zero byte in its middle.
                n.value.assign(reinterpret_cast<const char*>(ev.e.data.scalar.value),
                               ev.e.data.scalar.length);
                n.plain = ev.e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
                return n;
            case YAML_SEQUENCE_START_EVENT:
                n.kind = Node::Kind::Sequence;
                for (;;) {
                    // The next event may be the end of the list, so it is read here and handed to
                    // `fromEvent`; `node` would treat the end as an error.
                    Event item;
                    if (!next(item, error)) return std::nullopt;
                    if (item.e.type == YAML_SEQUENCE_END_EVENT) return n;
                    std::optional<Node> child = fromEvent(item, error);
                    if (!child) return std::nullopt;
                    n.items.push_back(std::move(*child));
                }
            case YAML_MAPPING_START_EVENT:
                n.kind = Node::Kind::Mapping;
                for (;;) {
                    Event key;
                    if (!next(key, error)) return std::nullopt;
                    if (key.e.type == YAML_MAPPING_END_EVENT) return n;
                    std::optional<Node> k = fromEvent(key, error);
                    // The key's first event is already read, but a value must follow, so `node`
                    // fetches it. A failed key skips this read and keeps its own error.
                    std::optional<Node> v = k ? node(error) : std::nullopt;
                    if (!v) return std::nullopt;
                    n.keys.push_back(std::move(*k));
                    n.values.push_back(std::move(*v));
                }
            default:
                // An alias ends up here too, so a text written plain as *x cannot pass as a
                // scalar.
                error = "unexpected event " + std::to_string(ev.e.type);
                return std::nullopt;
        }
    }

    yaml_parser_t parser_{};
};

// False for an empty `s`, so a bare "0x" or "0o" does not count as a number.
inline bool digits(std::string_view s, std::string_view set) {
    return !s.empty() && s.find_first_not_of(set) == std::string_view::npos;
}

/// A plain text that a YAML 1.2 core-schema reader types (or a YAML 1.1
/// reader reads as a boolean): the writer must never leave a text plain
/// when it reads like this. The one rule every round-trip check holds the
/// writer to.
inline bool typedPlainScalar(std::string_view v) {
    // Compared with exact case: "nulls" and "tRUE" are not in the list.
    static const char* const words[] = {
        "null", "Null", "NULL", "~",   "true", "True", "TRUE", "false", "False", "FALSE", "y",
        "Y",    "yes",  "Yes",  "YES", "n",    "N",    "no",   "No",    "NO",    "on",    "On",
        "ON",   "off",  "Off",  "OFF", "<<",   "=",    ".nan", ".NaN",  ".NAN"};
    // A plain empty value reads as null. Returning here also keeps `s.front()` below from being
    // called on an empty view.
    if (v.empty()) return true;
    for (const char* w : words)
        if (v == w) return true;
    // These prefixes take no sign in the core schema. "-0x1F" falls through to the decimal scan,
    // which stops at the "x" and answers false.
    if (v.starts_with("0o") && digits(v.substr(2), "01234567")) return true;
    if (v.starts_with("0x") && digits(v.substr(2), "0123456789abcdefABCDEF")) return true;
    std::string_view s = v;
    // Only one sign is dropped. A lone "-" leaves `s` empty and fails below for want of digits;
    // "+.nan" fails too, as the list has that word only unsigned.
    if (s.front() == '-' || s.front() == '+') s.remove_prefix(1);
    if (s == ".inf" || s == ".Inf" || s == ".INF") return true;
    // [0-9]+ | (\.[0-9]+ | [0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
    size_t i = 0;
    // Moves `i` past the digits and returns how many there were.
    auto run = [&] {
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - start;
    };
    size_t whole = run();
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t frac = run();
        // Digits on one side of the point are enough: "5." and ".5" pass, "." does not.
        if (whole == 0 && frac == 0) return false;
    } else if (whole == 0) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        // An exponent needs a digit: "1e" fails, while "-2.5E-3" is read to its end.
        if (run() == 0) return false;
    }
    // Anything left over makes it a text: "1.2.3" stops at the second point, with `i` at 3 of 5.
    return i == s.size();
}

/// `text` in double quotes, as a failure message shows it.
inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

/// Empty text when `n` reads back as `want`: every value as it was, texts
/// that are not UTF-8 as !!binary, and no plain text that reads typed; else
/// what differs, and where.
inline std::string compareTree(const ExpectedNode& want, const Node& n, const std::string& path) {
    using K = ExpectedNode::Kind;
    // For values that must read typed: the scalar has to be plain, untagged and spelled exactly
    // like `value`. A quoted "true" fails, since a reader would give back a text.
    auto plainScalar = [&](const std::string& value) -> std::string {
        if (n.kind != Node::Kind::Scalar || !n.plain || !n.tag.empty() || n.value != value)
            return path + ": expected plain " + value + ", got " + quoted(n.value);
        return {};
    };
    switch (want.kind) {
        case K::Text:
            if (n.kind != Node::Kind::Scalar) return path + ": expected a text";
            if (!yaml::validUTF8(want.text)) {
                // libyaml reports !!binary in its full form. The base64 text is decoded before
                // comparing, so line breaks in a block do not matter by themselves.
                if (n.tag != "tag:yaml.org,2002:binary" || yaml::base64Decode(n.value) != want.text)
                    return path + ": expected binary " + quoted(want.text) + ", got " +
                           quoted(n.value);
                return {};
            }
            // Any tag is refused, even one that would leave the value a text.
            if (!n.tag.empty() || n.value != want.text)
                return path + ": expected " + quoted(want.text) + ", got " + quoted(n.value) +
                       " tag " + n.tag;
            // An equal value is not enough: libyaml's events carry no resolved type, so a plain 12
            // would match the text "12" here, though a typing reader returns a number.
            if (n.plain && typedPlainScalar(n.value))
                return path + ": plain " + quoted(n.value) + " reads as a typed value";
            return {};
        case K::Bool:
            return plainScalar(want.boolean ? "true" : "false");
        case K::Int:
            return plainScalar(std::to_string(want.integer));
        case K::Time:
            // Compares the spelling, so the same instant written with another offset or precision
            // is a difference.
            return plainScalar(formatRFC3339(want.time));
        case K::List:
            // The sizes must agree before the loop indexes both lists with one `i`.
            if (n.kind != Node::Kind::Sequence || n.items.size() != want.items.size())
                return path + ": expected a list of " + std::to_string(want.items.size());
            for (size_t i = 0; i < want.items.size(); ++i)
                if (auto d = compareTree(want.items[i], n.items[i],
                                         path + "[" + std::to_string(i) + "]");
                    !d.empty())
                    return d;
            return {};
        case K::Map:
            if (n.kind != Node::Kind::Mapping || n.keys.size() != want.fields.size())
                return path + ": expected a mapping of " + std::to_string(want.fields.size()) +
                       " keys";
            for (size_t i = 0; i < want.fields.size(); ++i) {
                const Node& key = n.keys[i];
                const Node& value = n.values[i];
                // Keys are compared position by position, so the right keys in another order fail,
                // as does a quoted key.
                if (!key.plain || key.value != want.fields[i].first)
                    return path + ": key " + std::to_string(i) + " is " + key.value +
                           ", expected " + want.fields[i].first;
                // The first difference is returned as it is, with the path grown on the way down,
                // in the manner of ".a.b[2]".
                if (auto d = compareTree(want.fields[i].second, value, path + "." + key.value);
                    !d.empty())
                    return d;
            }
            return {};
    }
    // Every case above returns, so only a `kind` outside the enumerators gets here.
    return "unreachable";
}

}  // namespace velkaro::test
