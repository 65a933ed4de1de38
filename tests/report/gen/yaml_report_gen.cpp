// Writes a batch of seeded random reports for the python3-yaml round trip:
// OUTDIR/report-N.yaml through writeYAML, and OUTDIR/report-N.json with the
// values a reader must give back.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "report/yaml_writer.h"
#include "yaml_random_records.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s OUTDIR SEED COUNT\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    std::mt19937_64 rng(std::strtoull(argv[2], nullptr, 10));
    long count = std::strtol(argv[3], nullptr, 10);
    const auto& lookAlikes = velkaro::test::lookAlikes();
    for (long i = 0; i < count; ++i) {
        // Even reports hold one text in every position: first each
        // look-alike in turn, then random texts. Odd ones mix texts.
        bool uniform = i % 2 == 0;
        size_t k = static_cast<size_t>(i / 2);
        std::string text;
        if (uniform) text = k < lookAlikes.size() ? lookAlikes[k] : velkaro::test::randomText(rng);
        velkaro::Diagnostics d = velkaro::test::randomDiagnostics(rng, uniform, text);
        std::string base = dir + "/report-" + std::to_string(i);
        if (auto err = velkaro::writeYAML(base + ".yaml", d)) {
            std::fprintf(stderr, "%s\n", err->c_str());
            return 1;
        }
        std::ofstream json(base + ".json", std::ios::binary);
        json << velkaro::test::toJSON(velkaro::test::expectedTree(d));
        if (!json) {
            std::fprintf(stderr, "cannot write %s.json\n", base.c_str());
            return 1;
        }
    }
    return 0;
}
