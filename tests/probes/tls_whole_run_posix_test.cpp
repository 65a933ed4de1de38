// A whole run of the built program whose API host presents the certificate of
// a TLS-inspecting proxy: the summary's issue line names who presented it.
// The probes always go to port 443, so the test re-runs itself inside a
// private network namespace (only a loopback interface: nothing can leave the
// machine, and the port is free) with a private /etc/hosts that gives
// localhost one address. Where namespaces are not allowed the test is skipped.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "net_namespace_posix.h"
#include "scoped_env.h"
#include "test_support.h"
#include "tls_test_server.h"
#include "util/process.h"
#include "util/sys.h"

namespace velkaro {
namespace {

constexpr const char* kInsideVar = "VELKARO_TLS_RUN_NAMESPACE";

/// The texts of `summary.issues` in a report; empty when the report does not read.
std::vector<std::string> summaryIssues(const std::string& text) {
    yaml_parser_t parser{};
    yaml_document_t doc{};
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    std::vector<std::string> out;
    if (yaml_parser_load(&parser, &doc) == 0) {
        yaml_parser_delete(&parser);
        return out;
    }
    auto scalar = [](yaml_node_t* n) {
        return std::string(reinterpret_cast<char*>(n->data.scalar.value), n->data.scalar.length);
    };
    auto value = [&](yaml_node_t* map, std::string_view key) -> yaml_node_t* {
        if (map == nullptr || map->type != YAML_MAPPING_NODE) return nullptr;
        for (auto* p = map->data.mapping.pairs.start; p < map->data.mapping.pairs.top; ++p) {
            yaml_node_t* k = yaml_document_get_node(&doc, p->key);
            if (k->type == YAML_SCALAR_NODE && scalar(k) == key) {
                return yaml_document_get_node(&doc, p->value);
            }
        }
        return nullptr;
    };
    yaml_node_t* issues = value(value(yaml_document_get_root_node(&doc), "summary"), "issues");
    if (issues != nullptr && issues->type == YAML_SEQUENCE_NODE) {
        for (auto* i = issues->data.sequence.items.start; i < issues->data.sequence.items.top;
             ++i) {
            yaml_node_t* item = yaml_document_get_node(&doc, *i);
            if (item->type == YAML_SCALAR_NODE) out.push_back(scalar(item));
        }
    }
    yaml_document_delete(&doc);
    yaml_parser_delete(&parser);
    return out;
}

void runInsideNamespace() {
    test::TestPKI pki = test::makeTestPKI();
    test::TempDir tools, work;
    test::writeFileBytes(work.path() / "ca.pem", pki.caPem);
    std::filesystem::create_directories(work.path() / "certs");
    // The program trusts only the test's own CA, never the inspection CA.
    test::ScopedEnv certFile("SSL_CERT_FILE", (work.path() / "ca.pem").string());
    test::ScopedEnv certDir("SSL_CERT_DIR", (work.path() / "certs").string());

    test::ServerOptions opts;
    opts.credentials = pki.untrusted;  // localhost, from "Test Inspection CA"
    opts.port = 443;
    test::TLSTestServer server(opts);
    ASSERT_EQ(server.startError(), "");

    const std::string report = (work.path() / "report.yaml").string();
    CommandResult r;
    {
        test::ScopedSearchPath path(tools.path());  // no tool at all: nothing is pinged
        r = runCommand(test::binaryPath().string(),
                       {"-out", report, "-internet-host", "127.0.0.1", "-canary", "localhost",
                        "-api-hosts", "localhost", "-resolver-targets", "127.0.0.1=localhost",
                        "-agent-process", "quellbox-test-absent.exe"});
    }
    ASSERT_EQ(r.ExitCode, 0) << r.Error << r.Stderr;
    const std::vector<std::string> issues = summaryIssues(test::readFileBytes(report));
    const std::string want =
        "TLS to localhost (127.0.0.1) failed: TLS handshake with 127.0.0.1:443: certificate "
        "verification failed: unable to get local issuer certificate; presented \"localhost\" "
        "issued by \"Test Inspection CA\"";
    EXPECT_EQ(std::count(issues.begin(), issues.end(), want), 1) << "issues:\n"
                                                                 << [&] {
                                                                        std::string all;
                                                                        for (const auto& i : issues)
                                                                            all += "  " + i + "\n";
                                                                        return all;
                                                                    }();
}

TEST(TLSWholeRun, SummaryIssueNamesThePresentedCertificate) {
    if (test::insidePrivateNetwork(kInsideVar)) {
        runInsideNamespace();
        return;
    }

    test::TempDir dir;
    test::writeFileBytes(dir.path() / "hosts", "127.0.0.1 localhost\n");
    test::writeFileBytes(dir.path() / "nsswitch.conf", "hosts: files\n");
    test::rerunInPrivateNetwork(kInsideVar,
                                {{(dir.path() / "hosts").string(), "/etc/hosts"},
                                 {(dir.path() / "nsswitch.conf").string(), "/etc/nsswitch.conf"}},
                                std::chrono::seconds(120));
}

}  // namespace
}  // namespace velkaro
