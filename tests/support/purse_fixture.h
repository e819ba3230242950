// A fixture on the simulated PIN-pad with the back-office file driver that
// PURSE.INI names. The driver is unloaded before the library opens and after
// it closes, so that no test finds the driver or its state of the last one.
//
//   class MyTest : public testsupport::WithPurseDriver<emvtest::EmvFixture> {
//       void SetUp() override {
//           WithPurseDriver::SetUp();
//           session().dir().write("PADRIX-VCB.TXT", testsupport::chipBackOffice());
//       }
//   };
#pragma once

#include "purse/vcb.h"
#include "support/back_office.h"

namespace testsupport {

template <class Base>
class WithPurseDriver : public Base {
protected:
    void SetUp() override {
        vVcbUnload();
        Base::SetUp();
        this->session().dir().write("PURSE.INI", purseIni());
    }
    void TearDown() override {
        Base::TearDown();
        vVcbUnload();
    }
};

}  // namespace testsupport
