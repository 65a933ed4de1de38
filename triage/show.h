// `velkarotriage show`: one report as support reads it.
#pragma once

#include <string>

#include "triage/report_facts.h"

namespace velkaro::triage {

/// Header, findings with their evidence and next step, positives and facts, in aligned plain
/// text; ANSI colour when `colour`.
std::string showText(const ReportFacts& report, bool colour);

/// The same as a JSON document (`"schema": 1`).
std::string showJSON(const ReportFacts& report);

}  // namespace velkaro::triage
