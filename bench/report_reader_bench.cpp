// The report reader against libyaml's own event parsing of the same text, in
// the same run: how much the typed reader (key lookup through the field
// tables, values converted and copied into the record) adds to the parse.
// The texts are a collector-made report (tests/testdata/reports/healthy.yaml,
// about 20 kB) and that report grown to about 1, 4 and 16 MB by repeating its
// lists and tool outputs, so that every scalar form keeps its share.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <map>
#include <stdexcept>
#include <string>

#include "report/yaml_writer.h"
#include "triage/report_facts.h"
#include "triage/report_reader.h"
#include "util/sys.h"

namespace velkaro {
namespace {

const Diagnostics& sample() {
    static const Diagnostics d = [] {
        const std::string path =
            std::string(VELKARO_SOURCE_DIR) + "/tests/testdata/reports/healthy.yaml";
        const sys::ReadResult file = sys::readFile(path);
        triage::LoadedReport r = triage::parseReport(file.data);
        if (!r.ok) throw std::runtime_error(path + ": " + r.error);
        return r.record;
    }();
    return d;
}

template <class T>
void repeat(std::vector<T>& list, size_t times) {
    const std::vector<T> once = list;
    for (size_t i = 1; i < times; ++i) list.insert(list.end(), once.begin(), once.end());
}

void repeat(LineList& lines, size_t times) {
    const LineList once = lines;
    for (size_t i = 1; i < times; ++i)
        for (std::string_view line : once) lines.push_back(line);
}

void repeat(std::string& text, size_t times) {
    const std::string once = text;
    for (size_t i = 1; i < times; ++i) text += once;
}

// The sample report with its lists and long texts repeated until the text is
// at least `bytes` long (0: the sample as it is).
const std::string& reportText(size_t bytes) {
    static std::map<size_t, std::string> made;
    if (auto it = made.find(bytes); it != made.end()) return it->second;
    std::string text = formatYAMLWithSpacing(renderYAML(sample()));
    for (size_t times = 2; text.size() < bytes; times *= 2) {
        Diagnostics d = sample();
        NetworkDiagnostics& n = d.Network;
        repeat(n.IPConfigRaw, times);
        repeat(n.IPConfigLines, times);
        repeat(n.Adapters, times);
        repeat(n.Loopback53, times);
        repeat(n.VPNLikeAdapters, times);
        repeat(n.GatewayPing.Stdout, times);
        repeat(n.InternetPing.Stdout, times);
        repeat(d.APIs, times);
        repeat(d.Resolvers, times);
        repeat(d.Artifacts.Required, times);
        repeat(d.Artifacts.ConfigJSON, times);
        repeat(d.Proxy.WinINET.RawOutput, times);
        text = formatYAMLWithSpacing(renderYAML(d));
    }
    return made.emplace(bytes, std::move(text)).first->second;
}

size_t sizeArg(const benchmark::State& state) { return static_cast<size_t>(state.range(0)) << 20; }

void label(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::to_string(text.size() / 1024) + " kB");
}

// libyaml alone: every event of the text, nothing kept.
void BM_LibyamlEvents(benchmark::State& state) {
    const std::string& text = reportText(sizeArg(state));
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        size_t events = 0;
        for (bool done = false; !done;) {
            yaml_event_t e;
            if (!yaml_parser_parse(&parser, &e)) {
                state.SkipWithError("libyaml failed");
                break;
            }
            done = e.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&e);
            ++events;
        }
        yaml_parser_delete(&parser);
        benchmark::DoNotOptimize(events);
    }
    label(state, text);
}

// The reader: the same events into the Diagnostics record.
void BM_ParseReport(benchmark::State& state) {
    const std::string& text = reportText(sizeArg(state));
    for (auto _ : state) {
        triage::LoadedReport r = triage::parseReport(text);
        if (!r.ok) state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(r.record);
    }
    label(state, text);
}

// What show does before printing: read, then take the facts.
void BM_ParseReportAndFacts(benchmark::State& state) {
    const std::string& text = reportText(sizeArg(state));
    for (auto _ : state) {
        triage::LoadedReport r = triage::parseReport(text);
        triage::ReportFacts f = triage::extractFacts(r.record, "bench.yaml");
        benchmark::DoNotOptimize(f);
    }
    label(state, text);
}

// 0: the sample report itself; then about 1, 4 and 16 MB.
BENCHMARK(BM_LibyamlEvents)->Arg(0)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseReport)->Arg(0)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseReportAndFacts)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velkaro

BENCHMARK_MAIN();
