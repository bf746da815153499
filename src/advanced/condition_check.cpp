// The check of a conditional search request.
#include "advanced/condition_check.h"

namespace tavolix {

RequestProblem CheckConditionRequest(const ConditionRequest& request) {
    if (request.condition == SearchCondition::FirstPresentOthersAbsent && request.terms.empty())
        return RequestProblem::NoFirstTerm;
    return RequestProblem::None;
}

}  // namespace tavolix
