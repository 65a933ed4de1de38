#include "report/yaml_writer.h"

#include <cstdio>
#include <exception>

#include "report/yaml_fields.h"
#include "report/yaml_scalar.h"
#include "report/yaml_stream.h"
#include "util/sys.h"

namespace velkaro {
namespace {

using yaml::forEachField;
using yaml::isEmptyValue;
using yaml::Omit;
using yaml::Record;

// The column of a block nested under a node at `column`: the next multiple
// of 4.
size_t nestedColumn(size_t column) { return (column / 4 + 1) * 4; }

template <Record R>
bool hasWrittenField(const R& r) {
    bool any = false;
    forEachField(r, [&](const char*, const auto& v, Omit omit) {
        any = any || omit == Omit::Never || !isEmptyValue(v);
    });
    return any;
}

// Block-style emitter over the field tables, writing to a std::string or a
// StreamOut. Every append* writes a node's value: from the space after
// "key:" or "-" to the final line feed.
template <class Out>
class Emitter {
  public:
    explicit Emitter(Out& o) : out(o) {}
    Out& out;

    // The keys of `r` at `column`; the first on the current line when the
    // caller has already written "- ".
    template <Record R>
    void mapping(const R& r, size_t column, bool onDashLine) {
        bool first = true;
        forEachField(r, [&](const char* key, const auto& v, Omit omit) {
            if (omit == Omit::WhenEmpty && isEmptyValue(v)) return;
            if (!(first && onDashLine)) out.append(column, ' ');
            first = false;
            out += key;
            out += ':';
            keyValue(v, column);
        });
    }

  private:
    void scalar(std::string_view text) {
        out += ' ';
        out += text;
        out += '\n';
    }
    void keyValue(const std::string& v, size_t column) {
        yaml::appendTextValue(out, v, column, nestedColumn(column));
    }
    void keyValue(bool v, size_t) { scalar(v ? "true" : "false"); }
    void keyValue(int64_t v, size_t) { scalar(std::to_string(v)); }
    void keyValue(const TimePoint& v, size_t) { scalar(formatRFC3339(v)); }
    template <Record R>
    void keyValue(const R& r, size_t column) {
        if (!hasWrittenField(r)) return scalar("{}");
        out += '\n';
        mapping(r, nestedColumn(column), false);
    }
    template <class T>
    void keyValue(const std::vector<T>& list, size_t column) {
        if (list.empty()) return scalar("[]");
        out += '\n';
        size_t dash = nestedColumn(column);
        for (const T& entry : list) {
            out.append(dash, ' ');
            out += '-';
            entryValue(entry, dash);
        }
    }

    void keyValue(const LineList& list, size_t column) {
        if (list.empty()) return scalar("[]");
        out += '\n';
        size_t dash = nestedColumn(column);
        for (std::string_view entry : list) {
            out.append(dash, ' ');
            out += '-';
            entryValue(entry, dash);
        }
    }

    // List entries: scalars after "- ", records with their first key on the
    // dash line and the rest lined up under it.
    void entryValue(std::string_view v, size_t dash) {
        yaml::appendTextValue(out, v, dash, dash + 2);
    }
    void entryValue(bool v, size_t) { scalar(v ? "true" : "false"); }
    void entryValue(int64_t v, size_t) { scalar(std::to_string(v)); }
    template <Record R>
    void entryValue(const R& r, size_t dash) {
        if (!hasWrittenField(r)) return scalar("{}");
        out += ' ';
        mapping(r, dash + 2, true);
    }
};

}  // namespace

std::string formatRFC3339(TimePoint t) {
    using namespace std::chrono;
    auto day = floor<days>(t);
    year_month_day ymd{sys_days{day}};
    hh_mm_ss<nanoseconds> hms{t - day};
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d",
                          static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                          static_cast<int>(hms.minutes().count()),
                          static_cast<int>(hms.seconds().count()));
    std::string s(buf, static_cast<size_t>(n));
    if (long long ns = hms.subseconds().count(); ns != 0) {
        std::snprintf(buf, sizeof buf, ".%09lld", ns);
        std::string fraction(buf);
        while (fraction.back() == '0') fraction.pop_back();
        s += fraction;
    }
    s += 'Z';
    return s;
}

std::string renderYAML(const Diagnostics& diag) {
    std::string out;
    Emitter<std::string>(out).mapping(diag, 0, false);
    return out;
}

std::string renderReport(const Diagnostics& diag) {
    return formatYAMLWithSpacing(renderYAML(diag));
}

void streamReport(const Diagnostics& diag, const std::function<void(std::string_view)>& write) {
    yaml::Spacing spacing(write);
    yaml::StreamOut out(spacing);
    Emitter<yaml::StreamOut>(out).mapping(diag, 0, false);
    out.flush();
    spacing.finish();
}

std::optional<std::string> writeYAML(const std::string& path, const Diagnostics& diag) {
    std::string text;
    try {
        text = renderReport(diag);
    } catch (const std::exception& ex) {
        // Only memory exhaustion gets here; the file is left untouched.
        return std::string("render report: ") + ex.what();
    }
    std::string err = sys::writeFile(path, text);
    if (!err.empty()) return err;
    return std::nullopt;
}

}  // namespace velkaro
