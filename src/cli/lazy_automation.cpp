// Starting the office on first use.
#include "cli/lazy_automation.h"

namespace tavolix {

// Starts the wrapped backend at most once, and quits it only after a complete start, on request or
// at destruction, whichever comes first.
LazyAutomation::~LazyAutomation() {
    if (inner_ && started_) inner_->QuitApplication();
}

bool LazyAutomation::StartApplication() {
    if (!tried_) {
        tried_ = true;
        if (factory_) inner_ = factory_();
        started_ = inner_ && inner_->StartApplication() && inner_->BindWorkbook();
    }
    return started_;
}

void LazyAutomation::QuitApplication() {
    if (inner_ && started_) inner_->QuitApplication();
    // tried_ stays set, so a later StartApplication returns false.
    started_ = false;
}

}  // namespace tavolix
