// A run started by a double-click. Its console window was opened for the
// program alone and closes with it, so the run shows its progress, then the
// verdict and where the report is, and waits for Enter. Every other start (a
// command prompt, a redirected input, a service, SYSTEM) stays silent and
// never waits. What decides and what is shown is here; console_win32.cpp
// gathers the facts and talks to the console.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "util/command_result.h"

namespace velkaro {

/// What the console a process was started with says about who started it.
struct ConsoleFacts {
    /// Processes attached to the console (GetConsoleProcessList); 0 without one.
    unsigned long consoleProcesses = 0;
    /// Standard input is that console, not a file, pipe or the null device.
    bool inputIsConsole = false;
    /// The process runs as LocalSystem, or its account could not be told.
    bool localSystem = true;
    /// The Terminal Services session; services run in session 0.
    unsigned long sessionId = 0;
    /// The starter asked for the window to be hidden (GetStartupInfoW:
    /// STARTF_USESHOWWINDOW with SW_HIDE): a script host, a management tool
    /// or a logon script runs it, and nobody sees a prompt.
    bool startedHidden = false;
};

/// True when a person started the program in a console of its own (from
/// Explorer, a shortcut or the Run box) and can answer in it: the console has
/// this process alone, standard input is that console, its window was not
/// asked to be hidden, and the process runs neither as LocalSystem nor in
/// session 0.
bool isAttendedConsole(const ConsoleFacts& facts);

inline constexpr std::string_view kReportPrompt =
    "Press Enter to close this window, or O and Enter to open the folder.";
/// The prompt when no report was written: there is no folder to open.
inline constexpr std::string_view kNoReportPrompt = "Press Enter to close this window.";

/// The lines after the closing line: a blank line, "Status: " and the status
/// word, each issue of the summary on a line of its own, a blank line, the
/// report's full path and what to do with the file.
std::string attendedVerdictText(const Summary& summary, const std::string& reportFullPath);

/// True when an answer to the prompt asks for the folder: "o" or "O",
/// white space around it allowed. Anything else closes the window.
bool asksForFolder(std::string_view answer);

/// Explorer's arguments that open the folder of `fullPath` with the file
/// selected. Explorer splits its command line at commas and equals signs
/// outside double quotes, and the runner quotes an argument only when it
/// holds white space; so no arguments (nullopt) for a path with a comma or
/// an equals sign and no white space, which Explorer would take apart.
std::optional<std::vector<std::string>> explorerSelectArguments(const std::string& fullPath);

/// Starts Explorer (found on PATH, like every tool) with `args`, detached:
/// not waited for and never ended by this program (when no shell takes the
/// request, its window simply stays). Returns the text of a failure to start
/// it, empty when it started.
std::string startExplorer(const std::vector<std::string>& args);

/// The longest a prompt waits for an answer; then the window closes as after
/// Enter, so that a run nobody watches still ends.
inline constexpr std::chrono::minutes kAttendedWaitLimit{15};

/// How an attended run talks to its console.
struct AttendedIO {
    /// Shows UTF-8 text.
    std::function<void(std::string_view text)> write;
    /// The next line typed, without its line end; nullopt once input has
    /// ended or when no line came within `limit`.
    std::function<std::optional<std::string>(std::chrono::milliseconds limit)> readLine;
    /// `path` made absolute.
    std::function<std::string(const std::string& path)> fullPath;
    /// Opens Explorer with `args`; the text of its failure, empty when it started.
    std::function<std::string(const std::vector<std::string>& args)> explorer = startExplorer;
};

/// What follows an attended run's own lines: after a written report the
/// verdict and the path, then the prompt, again after each O (which opens the
/// folder) until any other answer, the end of input or kAttendedWaitLimit
/// without an answer; after a failed write (its line is already shown) the
/// prompt without the folder, once.
void finishAttendedRun(const RunOutcome& outcome, const AttendedIO& io);

}  // namespace velkaro
