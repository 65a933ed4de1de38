// libyaml's events of a text against those of the block form reader
// (triage/report_events.h), which the report reader takes in their place: on
// every text the block form accepts, both must give the same events, with the
// same values and the marks the reader puts in its messages.
#pragma once

#include <yaml.h>

#include <string>
#include <string_view>
#include <vector>

#include "triage/report_events.h"

namespace velkaro::test {

struct ComparedEvent {
    int type = 0;
    int style = 0;  // scalars only
    std::string value;
    // Scalars and the starts of lists and mappings only: the reader names
    // where those are.
    size_t line = 0, column = 0, index = 0, endIndex = 0;
    bool operator==(const ComparedEvent&) const = default;
};

inline ComparedEvent comparedEvent(yaml_event_type_t type, yaml_scalar_style_t style,
                                   std::string_view value, const yaml_mark_t& start,
                                   const yaml_mark_t& end) {
    ComparedEvent c;
    c.type = type;
    if (type == YAML_SCALAR_EVENT) {
        c.style = style;
        c.value = std::string(value);
    }
    if (type == YAML_SCALAR_EVENT || type == YAML_SEQUENCE_START_EVENT ||
        type == YAML_MAPPING_START_EVENT) {
        c.line = start.line;
        c.column = start.column;
        c.index = start.index;
        c.endIndex = end.index;
    }
    return c;
}

inline std::string describe(const ComparedEvent& e) {
    return "event " + std::to_string(e.type) + " style " + std::to_string(e.style) + " \"" +
           e.value + "\" at " + std::to_string(e.line) + ":" + std::to_string(e.column) + " [" +
           std::to_string(e.index) + ", " + std::to_string(e.endIndex) + ")";
}

/// libyaml's events of `text`; false when libyaml refuses it.
inline bool libyamlEvents(std::string_view text, std::vector<ComparedEvent>& out) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    bool ok = true;
    for (bool done = false; !done;) {
        yaml_event_t e;
        if (!yaml_parser_parse(&parser, &e)) {
            ok = false;
            break;
        }
        std::string_view value;
        if (e.type == YAML_SCALAR_EVENT)
            value = {reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length};
        out.push_back(comparedEvent(
            e.type, e.type == YAML_SCALAR_EVENT ? e.data.scalar.style : YAML_ANY_SCALAR_STYLE,
            value, e.start_mark, e.end_mark));
        done = e.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&e);
    }
    yaml_parser_delete(&parser);
    return ok;
}

/// Empty when the block form declines `text` or gives libyaml's events;
/// otherwise the first difference. `accepted` says whether it took the text.
inline std::string blockEventsDifference(std::string_view text, bool* accepted = nullptr) {
    triage::ReportEvents block;
    const bool took = triage::blockReportEvents(text, block);
    if (accepted) *accepted = took;
    if (!took) return {};
    std::vector<ComparedEvent> expected;
    if (!libyamlEvents(text, expected)) return "accepted a text libyaml refuses";
    std::vector<ComparedEvent> got;
    for (const triage::ReportEvent& e : block.events)
        got.push_back(comparedEvent(e.type, e.style, {e.value, e.length}, e.start, e.end));
    for (size_t i = 0; i < expected.size() || i < got.size(); ++i) {
        if (i >= got.size()) return "missing " + describe(expected[i]);
        if (i >= expected.size()) return "extra " + describe(got[i]);
        if (!(got[i] == expected[i]))
            return "event " + std::to_string(i) + ": " + describe(got[i]) + ", libyaml " +
                   describe(expected[i]);
    }
    return {};
}

}  // namespace velkaro::test
