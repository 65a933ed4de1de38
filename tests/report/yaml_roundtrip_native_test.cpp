// Reports read back with libyaml and compared value for value with the
// record they came from.
#include <gtest/gtest.h>
#include <yaml.h>

#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>

#include "report/yaml_scalar.h"
#include "report/yaml_writer.h"
#include "yaml_random_records.h"

namespace velkaro {
namespace {

using test::ExpectedNode;

struct Node {
    enum class Kind { Scalar, Sequence, Mapping } kind = Kind::Scalar;
    std::string tag;
    std::string value;
    bool plain = false;
    std::vector<Node> items;
    std::vector<std::pair<Node, Node>> entries;
};

class Parser {
  public:
    explicit Parser(const std::string& text) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    ~Parser() { yaml_parser_delete(&parser_); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // The single document of the stream; nullopt with `error` set otherwise.
    std::optional<Node> document(std::string& error) {
        if (!expect(YAML_STREAM_START_EVENT, error) || !expect(YAML_DOCUMENT_START_EVENT, error))
            return std::nullopt;
        auto root = node(error);
        if (!root || !expect(YAML_DOCUMENT_END_EVENT, error) ||
            !expect(YAML_STREAM_END_EVENT, error))
            return std::nullopt;
        return root;
    }

  private:
    struct Event {
        yaml_event_t e{};
        bool ok = false;
        ~Event() {
            if (ok) yaml_event_delete(&e);
        }
    };

    bool next(Event& ev, std::string& error) {
        ev.ok = yaml_parser_parse(&parser_, &ev.e) == 1;
        if (!ev.ok) {
            error = std::string(parser_.problem ? parser_.problem : "parse error") + " at line " +
                    std::to_string(parser_.problem_mark.line + 1) + " column " +
                    std::to_string(parser_.problem_mark.column + 1);
        }
        return ev.ok;
    }
    bool expect(yaml_event_type_t type, std::string& error) {
        Event ev;
        if (!next(ev, error)) return false;
        if (ev.e.type != type) error = "unexpected event " + std::to_string(ev.e.type);
        return ev.e.type == type;
    }
    std::optional<Node> node(std::string& error) {
        Event ev;
        if (!next(ev, error)) return std::nullopt;
        return fromEvent(ev, error);
    }
    std::optional<Node> fromEvent(Event& ev, std::string& error) {
        Node n;
        switch (ev.e.type) {
            case YAML_SCALAR_EVENT:
                n.kind = Node::Kind::Scalar;
                if (ev.e.data.scalar.tag)
                    n.tag = reinterpret_cast<const char*>(ev.e.data.scalar.tag);
                n.value.assign(reinterpret_cast<const char*>(ev.e.data.scalar.value),
                               ev.e.data.scalar.length);
                n.plain = ev.e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
                return n;
            case YAML_SEQUENCE_START_EVENT:
                n.kind = Node::Kind::Sequence;
                for (;;) {
                    Event item;
                    if (!next(item, error)) return std::nullopt;
                    if (item.e.type == YAML_SEQUENCE_END_EVENT) return n;
                    auto child = fromEvent(item, error);
                    if (!child) return std::nullopt;
                    n.items.push_back(std::move(*child));
                }
            case YAML_MAPPING_START_EVENT:
                n.kind = Node::Kind::Mapping;
                for (;;) {
                    Event key;
                    if (!next(key, error)) return std::nullopt;
                    if (key.e.type == YAML_MAPPING_END_EVENT) return n;
                    auto k = fromEvent(key, error);
                    auto v = k ? node(error) : std::nullopt;
                    if (!v) return std::nullopt;
                    n.entries.emplace_back(std::move(*k), std::move(*v));
                }
            default:
                error = "unexpected event " + std::to_string(ev.e.type);
                return std::nullopt;
        }
    }

    yaml_parser_t parser_{};
};

// Plain scalars that a YAML 1.2 core-schema reader types; written for texts
// they would not come back as strings.
bool typedByCoreSchema(const std::string& v) {
    static const std::regex typed(
        "null|Null|NULL|~|true|True|TRUE|false|False|FALSE|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|"
        "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|"
        "NAN)|"
        "y|Y|yes|Yes|YES|n|N|no|No|NO|on|On|ON|off|Off|OFF|<<|=");
    return v.empty() || std::regex_match(v, typed);
}

std::string show(const std::string& s) { return testing::PrintToString(s); }

// Empty string when `n` reads back as `want`; else what differs, and where.
std::string compare(const ExpectedNode& want, const Node& n, const std::string& path) {
    using K = ExpectedNode::Kind;
    auto scalar = [&](const std::string& value) -> std::string {
        if (n.kind != Node::Kind::Scalar || !n.plain || !n.tag.empty() || n.value != value)
            return path + ": expected plain " + value + ", got " + show(n.value);
        return {};
    };
    switch (want.kind) {
        case K::Text:
            if (n.kind != Node::Kind::Scalar) return path + ": expected a text";
            if (!yaml::validUTF8(want.text)) {
                if (n.tag != "tag:yaml.org,2002:binary" || yaml::base64Decode(n.value) != want.text)
                    return path + ": expected binary " + show(want.text) + ", got " + show(n.value);
                return {};
            }
            if (!n.tag.empty() || n.value != want.text)
                return path + ": expected " + show(want.text) + ", got " + show(n.value) + " tag " +
                       n.tag;
            if (n.plain && typedByCoreSchema(n.value))
                return path + ": plain " + show(n.value) + " reads as a typed value";
            return {};
        case K::Bool:
            return scalar(want.boolean ? "true" : "false");
        case K::Int:
            return scalar(std::to_string(want.integer));
        case K::Time:
            return scalar(formatRFC3339(want.time));
        case K::List:
            if (n.kind != Node::Kind::Sequence || n.items.size() != want.items.size())
                return path + ": expected a list of " + std::to_string(want.items.size());
            for (size_t i = 0; i < want.items.size(); ++i)
                if (auto d =
                        compare(want.items[i], n.items[i], path + "[" + std::to_string(i) + "]");
                    !d.empty())
                    return d;
            return {};
        case K::Map:
            if (n.kind != Node::Kind::Mapping || n.entries.size() != want.fields.size())
                return path + ": expected a mapping of " + std::to_string(want.fields.size()) +
                       " keys";
            for (size_t i = 0; i < want.fields.size(); ++i) {
                const auto& [key, value] = n.entries[i];
                if (!key.plain || key.value != want.fields[i].first)
                    return path + ": key " + std::to_string(i) + " is " + key.value +
                           ", expected " + want.fields[i].first;
                if (auto d = compare(want.fields[i].second, value, path + "." + key.value);
                    !d.empty())
                    return d;
            }
            return {};
    }
    return "unreachable";
}

// True when `spaced` is `rendered` with empty lines added and nothing else.
bool onlyEmptyLinesAdded(const std::string& rendered, const std::string& spaced) {
    auto lines = [](const std::string& s) {
        std::vector<std::string_view> v;
        size_t start = 0;
        for (size_t end; (end = s.find('\n', start)) != std::string::npos; start = end + 1)
            v.push_back(std::string_view(s).substr(start, end - start));
        v.push_back(std::string_view(s).substr(start));
        return v;
    };
    auto r = lines(rendered), s = lines(spaced);
    size_t i = 0;
    for (std::string_view line : s) {
        if (i < r.size() && line == r[i])
            ++i;
        else if (!line.empty())
            return false;
    }
    return i == r.size();
}

void roundTrip(uint64_t seed, int count, bool uniform) {
    std::mt19937_64 rng(seed);
    int failures = 0;
    for (int i = 0; i < count && failures < 5; ++i) {
        std::string text = uniform ? test::randomText(rng) : "";
        Diagnostics d = test::randomDiagnostics(rng, uniform, text);
        std::string rendered = renderYAML(d);
        std::string spaced = formatYAMLWithSpacing(rendered);
        std::string where = "record " + std::to_string(i) + (uniform ? " text " + show(text) : "");
        if (!onlyEmptyLinesAdded(rendered, spaced)) {
            ADD_FAILURE() << where << ": spacing changed more than empty lines\n" << spaced;
            ++failures;
            continue;
        }
        std::string error;
        auto doc = Parser(spaced).document(error);
        std::string diff = doc ? compare(test::expectedTree(d), *doc, "") : "libyaml: " + error;
        if (!diff.empty()) {
            ADD_FAILURE() << where << ": " << diff << "\n" << spaced;
            ++failures;
        }
    }
}

TEST(YAMLRoundTrip, EachTextInEveryPosition) { roundTrip(20261214, 2000, true); }

TEST(YAMLRoundTrip, MixedRecords) { roundTrip(1797262537, 2000, false); }

TEST(YAMLRoundTrip, SampleShapedTextsAtEveryColumn) {
    // Texts whose form depends on where they stand; the same record layout as
    // the random tests, every position holding the text.
    const std::string texts[] = {
        " x\ny",
        "\tx\ny",
        "\n\nx\n\n",
        "\n",
        "x\n\n\n\ty\n",
        "\xE2\x80\xA8",
        "a\xE2\x80\xA9\nb",
        "\xC2\x85",
        "\xEF\xBB\xBF",
        "=",
        "1:30.5",
        "2001-12-14 21:59:43 Z",
        std::string(200, '\xFF'),
    };
    std::mt19937_64 rng(7);
    for (const auto& t : texts) {
        Diagnostics d = test::randomDiagnostics(rng, true, t);
        std::string error;
        auto doc = Parser(formatYAMLWithSpacing(renderYAML(d))).document(error);
        ASSERT_TRUE(doc) << show(t) << ": " << error;
        EXPECT_EQ(compare(test::expectedTree(d), *doc, ""), "") << show(t);
    }
}

}  // namespace
}  // namespace velkaro
