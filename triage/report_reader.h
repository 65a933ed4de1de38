// Reads a report file back into the Diagnostics record: a pull loop over
// libyaml's events (for a report in the collector's own block form, the same
// events found without libyaml: report_events.h), driven by the same field
// tables the writer renders from (report/yaml_fields.h). Keys the tables do not know (a later version's
// fields) are skipped and missing keys leave their fields empty, so reports of
// other versions read too. Pure and reentrant: reports may be read on many
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"

namespace velkaro::triage {

/// Larger files are refused unread: reports are tens to a few hundred kilobytes.
inline constexpr int64_t kMaxReportBytes = 64 * 1024 * 1024;

/// Mappings and lists nested deeper than this are refused; a report nests five.
inline constexpr int kMaxReportDepth = 16;

/// The keys a report holds, as dotted paths with list entries by index:
/// `dns.loopback_lookup.success`, `apis[0].tls_tests[1].error`. A key the
/// report leaves out reads as an empty value in the record; this tells the two
/// apart, so that nothing is judged from a key an older collector never wrote
/// or a cut report lost.
class KeysPresent {
  public:
    /// Every key: for a record built in memory rather than read.
    static KeysPresent all();

    bool has(std::string_view path) const;

    /// Whether the report goes on past the top-level key `section`: only then
    /// does a list of it that is left out when empty mean an empty list.
    bool sectionComplete(std::string_view section) const;

    /// A path as `add` takes it: 64-bit FNV-1a of its text, so that reading
    /// a report allocates nothing per key.
    static uint64_t hashOf(std::string_view path, uint64_t seed = kHashSeed);
    static constexpr uint64_t kHashSeed = 14695981039346656037ull;

    void add(uint64_t pathHash);
    /// Called once after the last add.
    void seal();

  private:
    bool all_ = false;
    std::vector<uint64_t> paths_;  // sorted once sealed
};

/// A report read back, or why it could not be.
struct LoadedReport {
    bool ok = false;
    /// The report ends early (an upload cut short): `record` holds what was
    /// read before the end and `error` says where it ends.
    bool cut = false;
    Diagnostics record;
    KeysPresent keys;
    /// One line: the reason, with the line and column where the text has one;
    /// it does not name the file (callers put the file name in front).
    std::string error;
};

/// How much of a report is kept: a roll-up over many reports needs little of
/// each, and a hostile file must not make it hold much more than the file.
struct ReadLimits {
    size_t maxText = SIZE_MAX;     ///< bytes of one text kept; the rest dropped
    size_t maxEntries = SIZE_MAX;  ///< list entries kept in all; later ones read and dropped
    int64_t maxBytes = kMaxReportBytes;  ///< larger files are refused unread
};

/// Limits for a roll-up: a real report is tens to a few hundred kilobytes,
/// holds a few hundred list entries and no text near 64 KiB. A larger file on
/// the share is refused unread (`show` still reads it), so that ten hostile
/// 64 MiB files cost a roll-up of thousands of reports next to nothing.
inline constexpr ReadLimits kFleetLimits = {64 * 1024, 20000, 16 * 1024 * 1024};

/// Reads report text: UTF-8 (with or without a byte-order mark) or UTF-16
/// with its byte-order mark (what Windows PowerShell 5.1 writes when a report
/// is saved again); CRLF line ends too.
LoadedReport parseReport(std::string_view text, const ReadLimits& limits = {});

/// `text` as UTF-8 when it begins with a UTF-16 byte-order mark (little or
/// big endian), nullopt otherwise; unpaired surrogates become U+FFFD.
std::optional<std::string> utf16ToUTF8(std::string_view text);

/// An RFC 3339 time as reports write it (and the other forms RFC 3339
/// allows); false when `text` is none.
bool parseReportTime(std::string_view text, TimePoint& out);

/// Reads the report file at `path` (UTF-8 on every platform).
LoadedReport loadReport(const std::string& path, const ReadLimits& limits = {});

}  // namespace velkaro::triage
