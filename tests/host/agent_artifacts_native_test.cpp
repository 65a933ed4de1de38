// A settings capture cut inside a UTF-8 character still reads back from the
// report byte for byte (libyaml as the independent reader).
#include <gtest/gtest.h>
#include <yaml.h>

#include <cstdint>

#include "host/host.h"
#include "report/yaml_writer.h"
#include "test_support.h"

namespace velkaro {
namespace {

// Writes a settings file whose size limit falls inside a character, collects it, renders the
// report and reads config_json back through libyaml. The base64 decoder here is separate from the
// writer's code, so the bytes are compared without relying on the writer to check itself.
std::string decodeBase64(std::string_view in) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        const size_t v = kAlphabet.find(c);
        if (v == std::string::npos) continue;  // line breaks, padding
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // Fewer than 8 bits are ever left over, so one byte per character is enough. For "TW", 19
        // and 22 make 12 bits, 1238; shifted right by 4 that gives 77, "M", and 4 bits wait. Older
        // bits stay in acc, but the mask hides them.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

/// One parsed document, released on every way out of the test.
struct YAMLDocument {
    explicit YAMLDocument(const std::string& text) {
        yaml_parser_initialize(&parser);
        // libyaml keeps a pointer to the text and does not copy it, so the text must stay alive
        // while the parser reads.
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        loaded = yaml_parser_load(&parser, &doc) != 0;
    }
    ~YAMLDocument() {
        // After a failed load there is no document to release, but the parser always needs
        // deleting.
        if (loaded) yaml_document_delete(&doc);
        yaml_parser_delete(&parser);
    }
    // A copy would release the same libyaml memory twice.
    YAMLDocument(const YAMLDocument&) = delete;
    YAMLDocument& operator=(const YAMLDocument&) = delete;

    yaml_parser_t parser{};
    yaml_document_t doc{};
    bool loaded = false;
};

yaml_node_t* mappingValue(yaml_document_t* doc, yaml_node_t* map, std::string_view key) {
    // Null is accepted so that lookups can be nested: a missing outer key ends as null.
    if (map == nullptr || map->type != YAML_MAPPING_NODE) return nullptr;
    for (auto* p = map->data.mapping.pairs.start; p < map->data.mapping.pairs.top; ++p) {
        yaml_node_t* k = yaml_document_get_node(doc, p->key);
        if (k->type == YAML_SCALAR_NODE &&
            std::string_view(reinterpret_cast<char*>(k->data.scalar.value),
                             k->data.scalar.length) == key)
            return yaml_document_get_node(doc, p->value);
    }
    return nullptr;
}

TEST(CollectAgentArtifacts, CutCaptureReadsBackFromTheReport) {
    test::TempDir tmp;
    // One byte plus two per character gives odd sizes, so the loop stops at 32769 and byte 32768
    // is the first half of a character.
    std::string settings = "{";
    while (settings.size() < 32769) settings += "\xc3\xa9";  // the cut falls inside "é"
    test::writeFileBytes(tmp.path() / "settings.json", settings);

    Diagnostics diag;
    diag.Version = "1.05";
    diag.Artifacts = collectAgentArtifacts(tmp.path().string());
    const std::string want = settings.substr(0, 32768) + "...(truncated)";
    ASSERT_EQ(diag.Artifacts.ConfigJSON, want);

    const std::string text = renderYAML(diag);
    YAMLDocument yaml(text);
    ASSERT_TRUE(yaml.loaded) << yaml.parser.problem;
    yaml_document_t* doc = &yaml.doc;
    yaml_node_t* node = mappingValue(
        doc, mappingValue(doc, yaml_document_get_root_node(doc), "agent_artifacts"), "config_json");
    ASSERT_NE(node, nullptr) << text;
    ASSERT_EQ(node->type, YAML_SCALAR_NODE);
    // The cut text is not valid UTF-8, so it has to arrive as binary.
    EXPECT_STREQ(reinterpret_cast<char*>(node->tag), "tag:yaml.org,2002:binary");
    const std::string_view scalar(reinterpret_cast<char*>(node->data.scalar.value),
                                  node->data.scalar.length);
    EXPECT_EQ(decodeBase64(scalar), want);
}

}  // namespace
}  // namespace velkaro
