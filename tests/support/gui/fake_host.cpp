#include "support/gui/fake_host.h"

#include <QDialog>

namespace tavolix::testing {

FakeHost::FakeHost(AutomationFactory automation) {
    if (!automation) automation = [] { return std::unique_ptr<AutomationBackend>(); };
    office_ = std::make_unique<OfficeSession>(std::move(automation));
}

FakeHost::~FakeHost() { office_->Shutdown(); }

TableBackendFactory FakeHost::TableBackends() const {
    if (tables) return tables;
    return [] { return std::make_unique<ReaderTableBackend>(); };
}

int FakeHost::RunModal(QDialog& dialog) {
    if (modalOpened) modalOpened(dialog);
    return dialog.exec();
}

}  // namespace tavolix::testing
