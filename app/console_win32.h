// The console of a double-clicked run: the facts that tell one, and the
// console itself as the run's streams and the place answers come from.
#pragma once

#include <memory>
#include <ostream>

#include "app/attended_run.h"

namespace velkaro {

/// The facts of the console the process was started with. Read before the
/// run: the tools a run starts share the console while they run.
ConsoleFacts readConsoleFacts();

/// The process's own console. Text is written to it in UTF-16, so a report
/// path or an issue shows as it is whatever the console's code page (which is
/// left alone: the tools' output is read in it).
class AttendedConsole {
  public:
    AttendedConsole();
    ~AttendedConsole();
    AttendedConsole(const AttendedConsole&) = delete;
    AttendedConsole& operator=(const AttendedConsole&) = delete;

    std::ostream& out();
    std::ostream& err();
    AttendedIO io();

  private:
    struct Streams;
    std::unique_ptr<Streams> streams_;
};

}  // namespace velkaro
