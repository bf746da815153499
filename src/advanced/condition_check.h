// The check of a conditional search request, shared by the advanced window and the command line.
#pragma once

#include "advanced/condition_scan.h"
#include "search/request_check.h"

namespace tavolix {

// The window searches whatever it is given, files or none; the only refusal is a condition
// about a first term when there are no terms at all.
RequestProblem CheckConditionRequest(const ConditionRequest& request);

}  // namespace tavolix
