// The host readers: the hosts-file preview, the agent's version output and
// the tasklist filter output. Parts cut at NUL bytes: the text, then a
// process name.
#include "fuzz_support.h"
#include "host/agent_status.h"
#include "host/hosts_file.h"
#include "util/text.h"

using namespace velkaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzz::splitAtNul(fuzz::asText(data, size));
    const std::string& text = fuzz::part(parts, 0);

    const auto preview = parseHostsPreview(text);
    FUZZ_CHECK(preview.size() <= kHostsPreviewLimit, "preview too long");
    for (const auto& line : preview) {
        FUZZ_CHECK(!line.empty() && line.front() != '#', line);
        FUZZ_CHECK(trimSpace(line) == line, line);
        FUZZ_CHECK(line.find('\n') == std::string::npos, line);
    }

    CommandResult run;
    run.Success = true;
    run.Stdout = text;
    const std::string version = agentVersionFrom(run);
    FUZZ_CHECK(!version.empty(), "empty version");
    FUZZ_CHECK(version == kUnknownVersion || trimSpace(version) == version, version);
    run.Success = false;
    FUZZ_CHECK(agentVersionFrom(run) == kUnknownVersion, "failed run gives unknown");
    FUZZ_CHECK(!taskListShows(run, fuzz::part(parts, 1)), "failed run shows nothing");
    run.Success = true;
    taskListShows(run, fuzz::part(parts, 1));
    return 0;
}
