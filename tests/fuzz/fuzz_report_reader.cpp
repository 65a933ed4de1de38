// The report reader: any bytes give a record or a one-line reason, never a
// crash; a record it accepts, written by the writer, reads back equal (so
// nothing it accepts is lost or changed on the way); and the finding rules
// judge whatever it accepts without a crash, each finding with its evidence.
// Whatever the block form reader takes in libyaml's place, it reads to
// libyaml's own events.
#include <string>

#include "fuzz_support.h"
#include "record_compare.h"
#include "report/yaml_writer.h"
#include "triage/report_reader.h"
#include "triage/rules.h"
#include "yaml_events_compare.h"

using namespace velkaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string blockDifference = test::blockEventsDifference(fuzz::asText(data, size));
    FUZZ_CHECK(blockDifference.empty(), blockDifference);
    const triage::LoadedReport first = triage::parseReport(fuzz::asText(data, size));
    if (!first.ok) {
        FUZZ_CHECK(!first.error.empty(), "refused without a reason");
        FUZZ_CHECK(first.error.find('\n') == std::string::npos, first.error);
        return 0;
    }
    // Judged as read (keys it lacks judge nothing) and as if every key were there.
    for (const triage::KeysPresent& keys : {first.keys, triage::KeysPresent::all()})
        for (const triage::Finding& f : triage::judgeReport(first.record, keys)) {
            FUZZ_CHECK(!f.evidence.empty(), f.code + " without evidence");
            bool known = false;
            for (const triage::Rule& r : triage::findingRules()) known |= r.code == f.code;
            FUZZ_CHECK(known, "unknown code " + f.code);
        }
    const std::string written = formatYAMLWithSpacing(renderYAML(first.record));
    const std::string writtenDifference = test::blockEventsDifference(written);
    FUZZ_CHECK(writtenDifference.empty(), writtenDifference + "\n" + written);
    const triage::LoadedReport again = triage::parseReport(written);
    FUZZ_CHECK(again.ok, again.error + "\n" + written);
    const std::string diff = test::firstDifference(first.record, again.record);
    FUZZ_CHECK(diff.empty(), diff + "\n" + written);
    return 0;
}
