// The report reader: any bytes give a record or a one-line reason, never a
// crash; and a record it accepts, written by the writer, reads back equal
// (so nothing it accepts is lost or changed on the way).
#include <string>

#include "fuzz_support.h"
#include "record_compare.h"
#include "report/yaml_writer.h"
#include "triage/report_reader.h"

using namespace velkaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const triage::LoadedReport first = triage::parseReport(fuzz::asText(data, size));
    if (!first.ok) {
        FUZZ_CHECK(!first.error.empty(), "refused without a reason");
        FUZZ_CHECK(first.error.find('\n') == std::string::npos, first.error);
        return 0;
    }
    const std::string written = formatYAMLWithSpacing(renderYAML(first.record));
    const triage::LoadedReport again = triage::parseReport(written);
    FUZZ_CHECK(again.ok, again.error + "\n" + written);
    const std::string diff = test::firstDifference(first.record, again.record);
    FUZZ_CHECK(diff.empty(), diff + "\n" + written);
    return 0;
}
