#include "triage/fleet.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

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

std::string errorText(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory) return "no such file or folder";
    return ec.message();
}

bool isReportName(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower.ends_with(".yaml") || lower.ends_with(".yml");
}

// Adds the report files under `folder` (shown as `shown`), depth first, each
// folder's entries in byte order of their names.
void searchFolder(const fs::path& folder, const std::string& shown, char sep, FoundReports& found) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        found.unreadable.push_back({shown, "the folder cannot be listed: " + errorText(ec)});
        return;
    }
    struct Entry {
        std::string name;
        fs::path path;
        bool folder = false;
    };
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& e = *it;
        std::error_code linkEc, statEc;
        // A link to a folder is not followed: it may lead back up.
        const bool link = e.is_symlink(linkEc);
        const bool folderEntry = !link && e.is_directory(statEc);
        const std::string name = utf8Of(e.path().filename());
        if (folderEntry || (isReportName(name) && e.is_regular_file(statEc)))
            entries.push_back({name, e.path(), folderEntry});
        else if (isReportName(name) && statEc)
            entries.push_back({name, e.path(), false});  // a broken link: its reason when read
    }
    if (ec) found.unreadable.push_back({shown, "the folder cannot be listed: " + errorText(ec)});
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& e : entries) {
        std::string child = shown;
        if (!child.empty() && child.back() != sep && !(sep == '\\' && child.back() == '/'))
            child += sep;
        child += e.name;
        if (e.folder)
            searchFolder(e.path, child, sep, found);
        else
            found.files.push_back(child);
    }
}

template <typename Key>
std::vector<FleetSummary::CountRow> countRows(const std::map<Key, size_t>& counts) {
    std::vector<FleetSummary::CountRow> rows;
    for (const auto& [name, n] : counts) rows.push_back({name, n});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.machines > b.machines; });
    return rows;
}

void addOnce(std::vector<std::string>& list, const std::string& item) {
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

}  // namespace

FleetReport fleetReport(const ReportFacts& facts) {
    FleetReport r;
    r.file = facts.file;
    r.hostname = facts.hostname;
    r.timestamp = facts.timestamp;
    r.time = facts.time;
    r.status = facts.status;
    for (const Issue& i : facts.issues) r.issues.push_back({i.code, i.text});
    for (const Finding& f : facts.findings) r.findings.push_back({f.code, f.severity, f.subject});
    r.interceptors = facts.interceptors;
    // The resolver probes are no issues of their own; their certificates count too.
    for (const Fact& f : facts.facts)
        if (f.field.starts_with("resolver_tls[") && f.field.ends_with("].issued_by"))
            addOnce(r.interceptors, f.value);
    r.agentVersion = facts.agentVersion;
    r.agentRunning = facts.agentRunning;
    r.defaultGateway = facts.defaultGateway;
    for (const AdapterServers& a : facts.dnsServers)
        for (const std::string& s : a.servers) addOnce(r.dnsServers, s);
    if (facts.proxy != "none") r.proxy = facts.proxy;
    for (const Listener& l : facts.loopback53)
        addOnce(r.loopback53Processes,
                l.process.empty() ? "pid " + std::to_string(l.pid) : l.process);
    return r;
}

FoundReports findReports(const std::vector<std::string>& paths) {
    FoundReports found;
    for (const std::string& shown : paths) {
        const fs::path p = pathOf(shown);
        std::error_code ec;
        const fs::file_status st = fs::status(p, ec);
        if (ec || !fs::exists(st)) {
            found.unreadable.push_back(
                {shown, ec ? errorText(ec) : std::string("no such file or folder")});
            continue;
        }
        if (!fs::is_directory(st)) {
            found.files.push_back(shown);
            continue;
        }
        const char sep = shown.find('\\') != std::string::npos ? '\\' : '/';
        searchFolder(p, shown, sep, found);
    }
    return found;
}

ReadReports readReports(const std::vector<std::string>& files, unsigned threads,
                        const Progress& progress) {
    struct Slot {
        std::optional<FleetReport> report;
        std::string error;
    };
    const size_t total = files.size();
    std::vector<Slot> slots(total);
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;

    auto work = [&] {
        for (size_t i; (i = next++) < total;) {
            try {
                LoadedFacts loaded = loadFacts(files[i]);
                if (loaded.ok)
                    slots[i].report = fleetReport(loaded.facts);
                else
                    slots[i].error = std::move(loaded.error);
            } catch (const std::exception& e) {
                slots[i].error = std::string("cannot be read: ") + e.what();
            }
            if (++done == total) {
                std::lock_guard lock(mutex);
                finished.notify_all();
            }
        }
    };
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = unsigned(std::min<size_t>(threads, total));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    {
        std::unique_lock lock(mutex);
        while (
            !finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done == total; }))
            if (progress) progress(done, total);
    }
    for (std::thread& t : pool) t.join();
    if (progress) progress(total, total);

    ReadReports out;
    for (size_t i = 0; i < total; ++i) {
        if (slots[i].report)
            out.reports.push_back(std::move(*slots[i].report));
        else
            out.unreadable.push_back({files[i], std::move(slots[i].error)});
    }
    return out;
}

FleetSummary summarizeFleet(std::vector<FleetReport> reports, std::vector<Unreadable> unreadable) {
    FleetSummary s;
    s.reports = reports.size();
    s.unreadable = std::move(unreadable);

    // Latest first; then by file name, so the first of each host counts.
    std::sort(reports.begin(), reports.end(), [](const FleetReport& a, const FleetReport& b) {
        if (a.hostname != b.hostname) return a.hostname < b.hostname;
        if (a.time != b.time) return a.time > b.time;
        return a.file < b.file;
    });
    for (FleetReport& r : reports) {
        if (!s.machines.empty() && s.machines.back().hostname == r.hostname)
            s.superseded.push_back(std::move(r));
        else
            s.machines.push_back(std::move(r));
    }
    std::sort(s.superseded.begin(), s.superseded.end(),
              [](const FleetReport& a, const FleetReport& b) { return a.file < b.file; });

    std::map<std::string, std::pair<Severity, std::set<std::string>>> hostsPerCode;
    std::map<std::string, size_t> interceptors, versions;
    for (const FleetReport& m : s.machines) {
        if (m.status == "ok") ++s.ok;
        if (m.status == "warning") ++s.warning;
        if (m.status == "error") ++s.error;
        for (const FleetReport::FindingRef& f : m.findings) {
            auto& [severity, hosts] = hostsPerCode[f.code];
            severity = f.severity;
            hosts.insert(m.hostname);
        }
        for (const std::string& issuer : m.interceptors) ++interceptors[issuer];
        if (m.agentRunning)
            ++versions[m.agentVersion];
        else
            ++s.noAgent;
    }
    for (auto& [code, entry] : hostsPerCode)
        s.issues.push_back(
            {code, entry.first, entry.second.size(), {entry.second.begin(), entry.second.end()}});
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
    return double((part * 2000 + whole) / (2 * whole)) / 1000;
}

size_t percentOf(size_t part, size_t whole) {
    if (whole == 0) return 0;
    return (part * 200 + whole) / (2 * whole);
}

}  // namespace velkaro::triage
