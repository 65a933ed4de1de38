// The parse events of a report in the plain block form the collector writes,
// found without libyaml: block mappings with plain keys, block lists, and
// one-line plain, single- and double-quoted texts. libyaml takes most of the
// time of reading a report; this reads that form several times faster and
// gives every event (its marks included) as libyaml would. Any other text
// (comments, anchors, tags, flow collections other than [] and {}, texts over
// several lines, block texts, a document marker, anything libyaml refuses)
// is declined, and the caller reads it with libyaml.
#pragma once

#include <yaml.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::triage {

/// One event; a scalar's value is `length` bytes at `value`, which points
/// into the text or into the decoded texts kept beside the events.
struct ReportEvent {
    yaml_event_type_t type = YAML_NO_EVENT;
    yaml_scalar_style_t style = YAML_ANY_SCALAR_STYLE;
    const char* value = nullptr;
    size_t length = 0;
    yaml_mark_t start{};
    yaml_mark_t end{};
};

struct ReportEvents {
    std::vector<ReportEvent> events;
    std::string decoded;  ///< the values that differ from their text (escapes)
};

/// The events of `text` (stream start to stream end), or false when `text`
/// is not in the form described above or holds more than about `maxEvents`
/// events (all of them are held at once; libyaml streams them). `out` is
/// reused: its buffers keep their capacity.
bool blockReportEvents(std::string_view text, ReportEvents& out, size_t maxEvents = SIZE_MAX);

}  // namespace velkaro::triage
