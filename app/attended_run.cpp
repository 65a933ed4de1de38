#include "app/attended_run.h"

#include "util/paths.h"
#include "util/process.h"
#include "util/text.h"

namespace velkaro {

bool isAttendedConsole(const ConsoleFacts& facts) {
    return facts.consoleProcesses == 1 && facts.inputIsConsole && !facts.startedHidden &&
           !facts.localSystem && facts.sessionId != 0;
}

std::string attendedVerdictText(const Summary& summary, const std::string& reportFullPath) {
    std::string text = "\nStatus: " + summary.Status + "\n";
    for (const std::string& issue : summary.Issues) text += "- " + issue + "\n";
    text += "\nReport: " + reportFullPath + "\n";
    text += "Send this file to the Velkaro Support Team.\n";
    return text;
}

bool asksForFolder(std::string_view answer) {
    const std::string word = trimSpace(answer);
    return word == "o" || word == "O";
}

std::optional<std::vector<std::string>> explorerSelectArguments(const std::string& fullPath) {
    const bool quoted = fullPath.find_first_of(" \t") != std::string::npos;
    if (!quoted && fullPath.find_first_of(",=") != std::string::npos) return std::nullopt;
    // "/select," alone, so that the path is an argument of its own: quoted by
    // the runner when it holds a space, which Explorer reads as one field.
    return std::vector<std::string>{"/select,", fullPath};
}

std::string startExplorer(const std::vector<std::string>& args) {
    return startDetached("explorer", args);
}

void finishAttendedRun(const RunOutcome& outcome, const AttendedIO& io) {
    if (outcome.exitCode != 0 || outcome.reportPath.empty()) {
        io.write("\n" + std::string(kNoReportPrompt) + "\n");
        io.readLine(kAttendedWaitLimit);
        return;
    }
    const std::string path = io.fullPath(outcome.reportPath);
    io.write(attendedVerdictText(outcome.summary, path));
    for (;;) {
        io.write("\n" + std::string(kReportPrompt) + "\n");
        const std::optional<std::string> answer = io.readLine(kAttendedWaitLimit);
        if (!answer || !asksForFolder(*answer)) return;
        const auto args = explorerSelectArguments(path);
        if (!args) {
            io.write("Explorer cannot be given this path; the folder is " +
                     pathDirectory(path, nativePathStyle()) + "\n");
            continue;
        }
        const std::string error = io.explorer(*args);
        if (!error.empty()) io.write("Cannot open the folder: " + error + "\n");
    }
}

}  // namespace velkaro
