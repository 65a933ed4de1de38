/*
 * Turns file and folder names into counts over machines in three stages, each working on what the
 * one before returns: findReports expands the paths and drops files reached twice, readReports
 * loads the files in parallel and reduces each to a small FleetReport, and summarizeFleet picks
 * one report per machine, applies the filter and counts. A path that fails does not stop the rest;
 * it becomes an Unreadable entry beside the results. The stages share no global state, and the one
 * lock lives within a single readReports call. Explicit sorting and results kept by index make the
 * output independent of directory order and thread timing.
 */
#include "triage/fleet.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "util/task_pool.h"

namespace velkaro::triage {
namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 on every platform; a plain std::string would be taken in
// the ANSI code page on Windows.
fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::string reasonOf(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory) return "no such file or folder";
    return ec.message();
}

// Folds ASCII letters by hand, so the result does not depend on the locale: "PC.YAML" and "a.Yml"
// both count.
bool isReportName(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower.ends_with(".yaml") || lower.ends_with(".yml");
}

// A report file found, with its real path when the search knows it without
// asking the file system again (empty: resolve it).
struct FoundFile {
    std::string shown;
    std::string real;
};

// Adds the report files under `folder` (shown as `shown`), depth first, each
// folder's entries in byte order of their names. `real` is the folder's real
// path, or empty when it could not be resolved: an entry that is no link,
// under a folder reached without following links, has its real path in it.
void searchFolder(const fs::path& folder, const fs::path& real, const std::string& shown, char sep,
                  std::vector<FoundFile>& files, FoundReports& found) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        found.unreadable.push_back({shown, "the folder cannot be listed: " + reasonOf(ec)});
        return;
    }
    struct Entry {
        std::string name;
        fs::path path;
        bool folder = false;
        bool link = false;
    };
    // The folder is listed whole and sorted before any descent, because directory_iterator gives
    // entries in no defined order.
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& e = *it;
        std::error_code linkEc, statEc;
        // A link to a folder is not followed: it may lead back up.
        const bool link = e.is_symlink(linkEc);
        // The link test comes first, so a link is never taken for a folder. The is_regular_file
        // call below does follow links, which keeps a link to a report file in the list.
        const bool folderEntry = !link && e.is_directory(statEc);
        const std::string name = utf8Of(e.path().filename());
        if (folderEntry || (isReportName(name) && e.is_regular_file(statEc)))
            entries.push_back({name, e.path(), folderEntry, link});
        else if (isReportName(name) && statEc)  // a broken link: its reason when read
            entries.push_back({name, e.path(), false, true});
    }
    // On an error increment() makes the iterator the end iterator, so the loop stops, and only ec
    // tells a listing that broke off from a finished one. The entries read until then are still
    // searched.
    if (ec) found.unreadable.push_back({shown, "the folder cannot be listed: " + reasonOf(ec)});
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& e : entries) {
        std::string child = shown;
        // Adds no second separator after one the operand already ends in. With a '\' operand a
        // trailing '/' counts too: "C:\logs/" and "a.yaml" give "C:\logs/a.yaml".
        if (!child.empty() && child.back() != sep && !(sep == '\\' && child.back() == '/'))
            child += sep;
        child += e.name;
        const fs::path realChild = real.empty() ? fs::path() : real / e.path.filename();
        if (e.folder)
            searchFolder(e.path, realChild, child, sep, files, found);
        else
            files.push_back({child, e.link || real.empty() ? std::string() : utf8Of(realChild)});
    }
}

template <typename Key>
std::vector<FleetSummary::CountRow> countRows(const std::map<Key, size_t>& counts) {
    // The map yields names in order and the stable sort keeps that order among equal counts: {a:1,
    // b:3, c:3} becomes b, c, a. A plain std::sort could swap b and c.
    std::vector<FleetSummary::CountRow> rows;
    for (const auto& [name, n] : counts) rows.push_back({name, n});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.machines > b.machines; });
    return rows;
}

// A list of kept texts, each once, in the order added, at most kKeptItems.
class KeptList {
  public:
    explicit KeptList(std::vector<std::string>& list) : list_(list) {}
    void add(std::string_view item) {
        // The limit is tested before the duplicate check, so a full list ends the work early.
        // Duplicates are found on the cut text: two long items with the same kept part become one
        // entry.
        if (item.empty() || list_.size() >= kKeptItems) return;
        std::string kept = keptText(item);
        if (seen_.insert(kept).second) list_.push_back(std::move(kept));
    }

  private:
    // Borrowed, not owned: the vector must outlive this object and be filled through it alone, or
    // seen_ no longer knows what the list holds.
    std::vector<std::string>& list_;
    std::unordered_set<std::string> seen_;
};

// Leaves bytes outside A-Z as they are, so multi-byte UTF-8 characters pass unharmed; std::tolower
// would depend on the locale and is undefined for negative char values.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

std::string keptText(std::string_view text) {
    if (text.size() <= kKeptText) return std::string(text);
    // text[end] is the first byte to drop, and it exists because the text is longer than
    // kKeptText. While it is a UTF-8 continuation byte the cut moves back to the start of that
    // character: a three-byte character at bytes 255 to 257 moves the cut from 256 to 255 and is
    // dropped whole. The mark is added on top, so the result can exceed kKeptText.
    size_t end = kKeptText;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + std::string(kCutMark);
}

FleetReport fleetReport(const ReportFacts& facts) {
    FleetReport r;
    r.file = facts.file;
    r.hostname = keptText(facts.hostname);
    r.timestamp = facts.timestamp;
    r.time = facts.time;
    // A report cut short gets the status "cut" whatever status its facts give; summarizeFleet and
    // MachineFilter rely on this word.
    r.status = facts.cut.empty() ? keptText(facts.status) : "cut";
    r.cut = keptText(facts.cut);
    std::unordered_set<std::string_view> codes;
    for (const Issue& i : facts.issues) {
        // Each code is recorded even below the limit, so that past it only a code not met before
        // is still kept. With 1000 issues kept, a repeated code adds to moreIssues and a new one
        // is stored, which keeps issueCount exact.
        const bool newCode = codes.insert(i.code).second;
        if (r.issues.size() < kKeptItems || newCode)
            r.issues.push_back({keptText(i.code), keptText(i.text)});
        else
            ++r.moreIssues;
    }
    std::unordered_set<std::string_view> findingCodes;
    for (const Finding& f : facts.findings) {
        const bool newCode = findingCodes.insert(f.code).second;
        // Past the limit only repeats of a code are dropped, so the per-code table and the code
        // filter still see each code of the report.
        if (r.findings.size() >= kKeptItems && !newCode) continue;
        std::optional<std::string> subject;
        if (f.subject) subject = keptText(*f.subject);
        r.findings.push_back({keptText(f.code), f.severity, std::move(subject)});
    }
    // One KeptList serves both loops below, so an issuer met in both is listed once.
    KeptList interceptors(r.interceptors);
    for (const std::string& issuer : facts.interceptors) interceptors.add(issuer);
    // The resolver probes are no issues of their own; their certificates count too.
    for (const Fact& f : facts.facts)
        if (f.field.starts_with("resolver_tls[") && f.field.ends_with("].issued_by"))
            interceptors.add(f.value);
    r.agentVersion = keptText(facts.agentVersion);
    r.agentRunning = facts.agentRunning;
    r.defaultGateway = keptText(facts.defaultGateway);
    KeptList servers(r.dnsServers);
    for (const AdapterServers& a : facts.dnsServers)
        for (const std::string& s : a.servers) servers.add(s);
    if (facts.proxy != "none") r.proxy = keptText(facts.proxy);
    KeptList processes(r.loopback53Processes);
    // Sockets without a process name are told apart by pid, so two such sockets of one pid give
    // one entry.
    for (const Listener& l : facts.loopback53)
        processes.add(l.process.empty() ? "pid " + std::to_string(l.pid) : l.process);
    return r;
}

// "PC-7" and "pc-7" give one key. A file name keeps its letter case, since case can tell two files
// apart.
std::string machineKey(const FleetReport& r) {
    if (r.hostname.empty()) return '\0' + r.file;  // no host name begins with NUL
    std::string key = r.hostname;
    for (char& c : key) c = lower(c);
    return key;
}

// The reference points into `r`, so it holds only while that report lives and is not moved from.
const std::string& machineName(const FleetReport& r) {
    return r.hostname.empty() ? r.file : r.hostname;
}

std::vector<std::string> machineCodes(const FleetReport& r) {
    std::vector<std::string> codes;
    // The views point into r.findings, not into `codes`, whose strings may move as it grows.
    std::unordered_set<std::string_view> seen;
    for (const FleetReport::FindingRef& f : r.findings)
        if (seen.insert(f.code).second) codes.push_back(f.code);
    return codes;
}

bool globMatches(std::string_view glob, std::string_view text) {
    // The usual one-star backtracking: linear but for the text after the
    // last star, tried once from each position.
    size_t g = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // The star is tested before the literal comparison; otherwise a '*' in the text would use
        // up the glob's star as one plain character.
        if (g < glob.size() && glob[g] == '*') {
            star = g++;
            mark = t;
        } else if (g < glob.size() && (glob[g] == '?' || lower(glob[g]) == lower(text[t]))) {
            ++g;
            ++t;
        } else if (star != std::string_view::npos) {
            // Lets the last star take one more character and tries again after it. "PC-*7" on
            // "pc-177": the star first takes nothing, '7' fails on '1', then matches the first '7'
            // with text left over, so the star takes "17" and the last '7' matches. Earlier stars
            // need no retry, as the last one can absorb whatever they would.
            g = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*') ++g;
    // Stars left at the end match nothing and were skipped; anything else left means the text
    // ended too soon, as with "PC-1?" on "PC-1".
    return g == glob.size();
}

// The three conditions must all hold, while one of several codes is enough. Status and codes
// compare exactly; the host glob ignores case and is tried on the file name when the report has no
// host name.
bool MachineFilter::matches(const FleetReport& r) const {
    if (!status.empty() && r.status != status) return false;
    if (!host.empty() && !globMatches(host, machineName(r))) return false;
    if (codes.empty()) return true;
    for (const FleetReport::FindingRef& f : r.findings)
        if (std::find(codes.begin(), codes.end(), f.code) != codes.end()) return true;
    return false;
}

std::string MachineFilter::describe() const {
    std::string out;
    auto part = [&](const std::string& text) { out += (out.empty() ? "" : ", ") + text; };
    if (!codes.empty()) {
        std::string c = "code ";
        for (size_t i = 0; i < codes.size(); ++i) c += (i > 0 ? " or " : "") + codes[i];
        part(c);
    }
    if (!status.empty()) part("status " + status);
    if (!host.empty()) part("host " + host);
    return out;
}

namespace {
std::vector<FoundFile> findAll(const std::vector<std::string>& paths, FoundReports& found) {
    std::vector<FoundFile> files;
    for (const std::string& shown : paths) {
        const fs::path p = pathOf(shown);
        std::error_code ec;
        // Follows links, so an operand that is itself a link to a folder is searched, unlike links
        // to folders met below it.
        const fs::file_status st = fs::status(p, ec);
        if (ec || !fs::exists(st)) {
            found.unreadable.push_back(
                {shown, ec ? reasonOf(ec) : std::string("no such file or folder")});
            continue;
        }
        if (!fs::is_directory(st)) {
            files.push_back({shown, {}});
            continue;
        }
        const char sep = shown.find('\\') != std::string::npos ? '\\' : '/';
        // The folder's real path once, rather than each file's: resolving a
        // path asks the file system about every folder on the way.
        const fs::path real = fs::canonical(p, ec);
        // If the folder's real path cannot be resolved, the search still runs and findReports
        // resolves each file by itself.
        searchFolder(p, ec ? fs::path() : real, shown, sep, files, found);
    }
    return files;
}
}  // namespace

FoundReports findReports(const std::vector<std::string>& paths) {
    FoundReports found;
    std::vector<FoundFile> all = findAll(paths, found);
    // The same file reached twice (overlapping operands, a link, "..") is read once.
    std::unordered_set<std::string> real;
    real.reserve(all.size());
    found.files.reserve(all.size());
    for (FoundFile& f : all) {
        if (f.real.empty()) {
            std::error_code ec;
            const fs::path canonical = fs::canonical(pathOf(f.shown), ec);
            f.real = ec ? "\0" + f.shown : utf8Of(canonical);
        }
        // The first way a file was reached decides the name shown: "./logs/a.yaml" followed by
        // "logs" lists it as "./logs/a.yaml" only.
        if (real.insert(std::move(f.real)).second) found.files.push_back(std::move(f.shown));
    }
    return found;
}

ReadReports readReports(const std::vector<std::string>& files, unsigned threads,
                        const Progress& progress) {
    // Both members are set for a report cut short, which then appears in both result lists.
    struct Slot {
        std::optional<FleetReport> report;
        std::string error;
    };
    const size_t total = files.size();
    std::mutex large;  // held while a large file is read
    auto read = [&](size_t i) {
        Slot slot;
        // An exception from one file becomes that file's error, so it does not end the whole run.
        try {
            std::error_code ec;
            const uintmax_t size = fs::file_size(pathOf(files[i]), ec);
            // Declared before `loaded`, so it is destroyed after it: a large report's facts are
            // freed before the next large file may start. Swapping the two would let two be in
            // memory at once. Smaller files never take the lock.
            std::unique_lock<std::mutex> one(large, std::defer_lock);
            if (!ec && size > uintmax_t(kLargeReportBytes)) one.lock();
            LoadedFacts loaded = loadFacts(files[i], kFleetLimits);
            if (loaded.ok || loaded.cut) slot.report = fleetReport(loaded.facts);
            if (!loaded.ok) slot.error = std::move(loaded.error);
        } catch (const std::exception& e) {
            slot.error = std::string("cannot be read: ") + e.what();
        }
        return slot;
    };
    // Stays empty without a progress callback, since calling an empty std::function throws.
    std::function<void(size_t)> tick;
    if (progress) tick = [&](size_t done) { progress(done, total); };
    std::vector<Slot> slots = parallelMap(total, threads, read, tick);
    if (progress) progress(total, total);

    ReadReports out;
    // Slot i belongs to files[i], which gives the results the order of `files` and each error its
    // file name.
    for (size_t i = 0; i < total; ++i) {
        if (slots[i].report) out.reports.push_back(std::move(*slots[i].report));
        if (!slots[i].error.empty())
            out.unreadable.push_back({files[i], std::move(slots[i].error)});
    }
    return out;
}

FleetSummary summarizeFleet(std::vector<FleetReport> reports, std::vector<Unreadable> unreadable,
                            const MachineFilter& filter) {
    FleetSummary s;
    // Counts whole reports only, before they are grouped by machine; superseded ones are included.
    s.reports = size_t(std::count_if(reports.begin(), reports.end(),
                                     [](const FleetReport& r) { return r.cut.empty(); }));
    s.unreadable = std::move(unreadable);
    s.filter = filter;

    // Latest first; then by file name, so the first of each machine counts.
    struct Keyed {
        std::string key;
        FleetReport* report;
    };
    // Sorts keys with pointers instead of the reports themselves. `reports` must not grow or
    // shrink while these pointers are in use.
    std::vector<Keyed> keyed;
    keyed.reserve(reports.size());
    for (FleetReport& r : reports) keyed.push_back({machineKey(r), &r});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) {
        if (x.key != y.key) return x.key < y.key;
        const FleetReport &a = *x.report, &b = *y.report;
        if (a.time != b.time) return a.time > b.time;
        return a.file < b.file;
    });
    bool counted = false;  // the machine of the last report is counted
    s.machines.reserve(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i) {
        FleetReport& r = *keyed[i].report;
        // Equal keys are neighbours after the sort, so a report with the key before it is an older
        // one of the same machine. The keys are separate strings and stay valid after a report is
        // moved out.
        if (i > 0 && keyed[i - 1].key == keyed[i].key) {
            if (counted) s.superseded.push_back(std::move(r));
            continue;
        }
        ++s.allMachines;
        // The filter sees only the latest report, and must see it before the move below. A machine
        // that failed last week and is "ok" now does not match status "error", and its older
        // report is not listed either.
        counted = filter.matches(r);
        if (counted) s.machines.push_back(std::move(r));
    }
    // By the name shown; the reports are moved once, in their sorted order.
    {
        // Key order is not name order: keys are in lower case, and those of reports without a host
        // name begin with NUL.
        std::vector<FleetReport*> byName;
        byName.reserve(s.machines.size());
        for (FleetReport& m : s.machines) byName.push_back(&m);
        std::stable_sort(byName.begin(), byName.end(),
                         [](const FleetReport* a, const FleetReport* b) {
                             return machineName(*a) < machineName(*b);
                         });
        std::vector<FleetReport> sorted;
        sorted.reserve(byName.size());
        for (FleetReport* m : byName) sorted.push_back(std::move(*m));
        s.machines = std::move(sorted);
    }
    std::sort(s.superseded.begin(), s.superseded.end(),
              [](const FleetReport& a, const FleetReport& b) { return a.file < b.file; });

    // The set counts a machine once per code, even when it has several findings of that code with
    // different subjects.
    std::map<std::string, std::pair<Severity, std::set<std::string>>> hostsPerCode;
    std::map<std::string, size_t> interceptors, versions;
    for (const FleetReport& m : s.machines) {
        // Exactly one of the five counters rises per machine, so together they equal the number of
        // machines listed.
        if (m.status == "ok")
            ++s.ok;
        else if (m.status == "warning")
            ++s.warning;
        else if (m.status == "error")
            ++s.error;
        else if (m.status == "cut")
            ++s.cut;
        else
            ++s.other;
        for (const FleetReport::FindingRef& f : m.findings) {
            auto& [severity, hosts] = hostsPerCode[f.code];
            severity = f.severity;
            hosts.insert(machineName(m));
        }
        // Each report lists an issuer once, so this counts machines and not probes.
        for (const std::string& issuer : m.interceptors) ++interceptors[issuer];
        if (m.agentRunning)
            ++versions[m.agentVersion];
        else
            ++s.noAgent;
    }
    for (auto& [code, entry] : hostsPerCode)
        s.issues.push_back(
            {code, entry.first, entry.second.size(), {entry.second.begin(), entry.second.end()}});
    // Rows come from the map in code order, which the stable sort keeps where severity and machine
    // count are equal.
    std::stable_sort(s.issues.begin(), s.issues.end(), [](const auto& a, const auto& b) {
        if (a.severity != b.severity) return a.severity < b.severity;
        return a.machines > b.machines;
    });
    s.interceptors = countRows(interceptors);
    s.agentVersions = countRows(versions);
    return s;
}

double shareOf(size_t part, size_t whole) {
    if (whole == 0) return 0;
    // Adding half the divisor before the integer division rounds halves up without floating-point
    // error: 1 of 16 is 2016 / 32 = 63, so 0.063.
    return double((part * 2000 + whole) / (2 * whole)) / 1000;
}

size_t percentOf(size_t part, size_t whole) {
    if (whole == 0) return 0;
    // The same rounding in whole percent: 1 of 8 is 208 / 16 = 13. Rounded parts need not add up
    // to 100; three times 1 of 3 gives 99.
    return (part * 200 + whole) / (2 * whole);
}

}  // namespace velkaro::triage
