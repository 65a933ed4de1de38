// The loopback TLS test servers as a native program, for the Schannel tests
// under wine. `tls_test_server DIR` makes a fresh test PKI, starts one server
// per case and writes into DIR:
//   ca.der        the test CA, to be trusted inside a throwaway wine prefix
//   inspection-ca.der  "Test Inspection CA", trusted only in the last phase
//   servers.txt   one line per server: NAME PORT (written last: its presence
//                 means every server is listening)
//   seen-NAME.txt CONNECTIONS HANDSHAKES APP_DATA_BYTES CLOSE_ALERTS, kept
//                 up to date
// It runs until its standard input ends.
#include "tls_test_server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace velkaro::test;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& data) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << data;
    }
    fs::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tls_test_server DIR\n";
        return 2;
    }
    fs::path dir = argv[1];
    fs::create_directories(dir);
    TestPKI pki = makeTestPKI();
    writeFile(dir / "ca.der", pki.caDer);
    writeFile(dir / "inspection-ca.der", pki.inspectionCaDer);

    struct Entry {
        std::string name;
        std::unique_ptr<TLSTestServer> server;
        int port = 0;
    };
    auto make = [](const Credentials& c, bool ipv6, bool silent) {
        ServerOptions o;
        o.credentials = c;
        o.ipv6 = ipv6;
        o.silent = silent;
        return std::make_unique<TLSTestServer>(o);
    };
    // Servers that ask for an optional client certificate, in TLS 1.3 and 1.2.
    auto askingForCertificate = [](const Credentials& c, bool maxTLS12) {
        ServerOptions o;
        o.credentials = c;
        o.requestClientCert = true;
        o.maxTLS12 = maxTLS12;
        return std::make_unique<TLSTestServer>(o);
    };
    std::vector<Entry> entries;
    entries.push_back({"valid", make(pki.valid, false, false)});
    entries.push_back({"valid6", make(pki.valid, true, false)});
    entries.push_back({"wrongname", make(pki.wrongName, false, false)});
    entries.push_back({"untrusted", make(pki.untrusted, false, false)});
    entries.push_back({"expired", make(pki.expired, false, false)});
    entries.push_back({"silent", make(pki.valid, false, true)});
    entries.push_back({"inspected-expired", make(pki.inspectedExpired, false, false)});
    entries.push_back({"inspected-nocn", make(pki.inspectedNoCN, false, false)});
    entries.push_back({"inspected-odd", make(pki.inspectedOddName, false, false)});
    entries.push_back({"inspected-long", make(pki.inspectedLongName, false, false)});
    entries.push_back({"clientcert", askingForCertificate(pki.valid, false)});
    entries.push_back({"clientcert12", askingForCertificate(pki.valid, true)});
    std::string list;
    for (auto& e : entries) {
        if (!e.server->startError().empty()) {
            std::cerr << "tls_test_server: " << e.name << ": " << e.server->startError() << "\n";
            return 1;
        }
        e.port = e.server->port();
        list += e.name + " " + std::to_string(e.port) + "\n";
    }
    list += "closed " + std::to_string(closedPort()) + "\n";

    std::atomic<bool> done{false};
    std::thread watcher([&] {
        std::vector<std::string> last(entries.size());
        while (!done) {
            for (size_t i = 0; i < entries.size(); ++i) {
                ServerSeen s =
                    entries[i].server->waitForConnections(0, std::chrono::milliseconds(0));
                std::string line =
                    std::to_string(s.connections) + " " + std::to_string(s.handshakes) + " " +
                    std::to_string(s.appDataBytes) + " " + std::to_string(s.closeAlerts) + "\n";
                if (line != last[i]) {
                    writeFile(dir / ("seen-" + entries[i].name + ".txt"), line);
                    last[i] = line;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    writeFile(dir / "servers.txt", list);

    char c;
    while (std::cin.get(c)) {
    }
    done = true;
    watcher.join();
    return 0;
}
